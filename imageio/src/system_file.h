// Files as the readers and the PNG writer need them: a whole file visible as bytes, and a
// file that appears under its name only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace skalora::imageio::detail {

// The file's bytes, mapped rather than copied where the system allows, so that a large
// compressed picture costs no memory of its own while it is decoded; a copy is bounded by
// pictureByteLimit(). Only regular files are read (inputFileRefusal). Throws PictureError
// naming the file.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& file);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> copy_;
};

// A file written under a temporary name in the target's folder and renamed onto the target
// by commit(). Without commit() the temporary file is removed, so a failed write leaves
// nothing behind. A target that is not a regular file or a symbolic link is refused
// (outputFileRefusal) before the temporary file is made and again before the rename. Throws
// PictureError naming the target and the system's reason.
class PendingFile {
public:
    explicit PendingFile(const std::filesystem::path& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Writes all bytes or returns the errno value of the failure (0 on success).
    int write(const std::uint8_t* data, std::size_t size);
    // Appends everything from the current position of `source` to its end; the errno value
    // of the failure, 0 on success.
    int copyFrom(int source);
    // Puts the written bytes on the disk before commit(), so that after the rename the name
    // never stands for a file whose content is still only in memory; the errno value or 0.
    int flush();
    void commit();
    [[noreturn]] void fail(int error) const;
    int descriptor() const { return fd_; }

    const std::filesystem::path& target() const { return target_; }
    // The name the bytes are written under until commit(), for libraries that open files by
    // name (libtiff, the metadata embedding).
    const std::filesystem::path& temporaryPath() const { return temporary_; }
    // flush() for a file that a library may have replaced under the temporary name: puts
    // whatever the name now stands for on the disk.
    int flushByName();

private:
    void refuseIrregularTarget() const;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

} // namespace skalora::imageio::detail
