// The picture the pipe tool wrote, kept where the tool wrote it for as long as something
// shows or saves it. A big result takes minutes to make and may be too large to hold in
// memory, so the file itself is what the window keeps, and saving copies it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace skalora::job {

class ScratchFolder;

// Shared ownership of one run's scratch folder and the result picture in it. Copies share the
// folder; when the last one goes, the folder goes with everything in it.
class ResultFile {
public:
    ResultFile() = default;
    explicit ResultFile(std::shared_ptr<const ScratchFolder> folder);

    bool isNull() const { return folder_ == nullptr; }
    // The PNG the tool wrote; empty when null.
    std::filesystem::path path() const;

private:
    std::shared_ptr<const ScratchFolder> folder_;
};

// Runs `task` on the background pool: file work that may take long on a slow disk (removing
// or copying a gigabyte picture) and must not hold up the window. Without a
// QCoreApplication it runs at once. The pool is waited for when the application ends.
void runInBackground(std::function<void()> task);
// Drops this share of the file on the background pool, so that removing a big picture never
// holds up the caller's thread.
void releaseInBackground(ResultFile file);
// Waits until every task handed to the background pool has ended.
void waitForBackgroundWork();

} // namespace skalora::job
