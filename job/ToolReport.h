// What the pipe tool says on its standard error while it runs: progress lines of the form
// "skalora-progress <done> <total>" and, between them, messages for people, whose last few
// explain a failure.
#pragma once

#include <QStringList>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace skalora::job {

struct ToolProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;

    double fraction() const { return total > 0 ? double(done) / double(total) : 0.0; }
    bool operator==(const ToolProgress&) const = default;
};

// Reads one line (without its line end) as a progress line: exactly "skalora-progress", a
// blank, a decimal count done, a blank, a decimal total, with total > 0 and done <= total.
std::optional<ToolProgress> parseProgressLine(std::string_view line);

// Collects the tool's standard error as it arrives, in pieces of any size.
class ToolReport {
public:
    static constexpr std::size_t keptMessageLines = 10;
    // A longer message line is cut there; its rest is dropped.
    static constexpr std::size_t longestLine = 1000;

    // Takes the next bytes; returns true when they moved the progress forward.
    bool take(std::string_view bytes);
    // The tool has ended: a last line without a line end counts too.
    void finish();

    // The furthest progress so far. It only moves forward: a line with another total than the
    // first, or with fewer done than before, is dropped.
    std::optional<ToolProgress> progress() const { return progress_; }
    // The last message lines, oldest first, without blank ones.
    QStringList lastMessages() const;

private:
    bool takeLine(std::string_view line);

    std::string partial_;
    bool partialCut_ = false;
    std::optional<ToolProgress> progress_;
    std::deque<std::string> messages_;
};

} // namespace skalora::job
