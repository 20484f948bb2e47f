/*
 * Sorts a byte stream into progress and messages. Bytes gather in a partial line that outlives a
 * single call, and each line end hands it on to be read as progress or else kept as a message.
 * Once the stream is over, finish() must run, or a last line without a line end is lost.
 */
#include "job/ToolReport.h"

#include <charconv>

namespace skalora::job {
namespace {

constexpr std::string_view progressWord = "skalora-progress ";

// A decimal count without sign; empty or overlong texts are no count.
std::optional<std::int64_t> count(std::string_view text) {
    // Eighteen digits always fit into 64 bits. The first character is tested because from_chars
    // would accept a minus sign.
    if (text.empty() || text.size() > 18 || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view withoutTrailingBlanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace

std::optional<ToolProgress> parseProgressLine(std::string_view line) {
    if (!line.starts_with(progressWord))
        return std::nullopt;
    line.remove_prefix(progressWord.size());
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const auto done = count(line.substr(0, blank));
    // A further blank stays in this part and makes count() refuse it, so "5 10 x" is no progress.
    const auto total = count(line.substr(blank + 1));
    if (!done || !total || *total == 0 || *done > *total)
        return std::nullopt;
    return ToolProgress{*done, *total};
}

bool ToolReport::take(std::string_view bytes) {
    bool moved = false;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // partial_ never grows beyond longestLine.
        const std::size_t room = longestLine - partial_.size();
        // The flag outlasts this call, since the line may go on in the next piece. It keeps a
        // shortened line from being read as progress, where a total that lost digits could still
        // look valid.
        if (piece.size() > room)
            partialCut_ = true;
        partial_.append(piece.substr(0, room));
        if (end == std::string_view::npos)
            break;
        moved |= takeLine(partial_);
        partial_.clear();
        partialCut_ = false;
        bytes.remove_prefix(end + 1);
    }
    return moved;
}

void ToolReport::finish() {
    if (!partial_.empty())
        takeLine(partial_);
    partial_.clear();
    partialCut_ = false;
}

bool ToolReport::takeLine(std::string_view line) {
    if (!partialCut_) {
        if (const auto next = parseProgressLine(line)) {
            const bool fits =
                !progress_ || (next->total == progress_->total && next->done >= progress_->done);
            // A progress line that does not fit is dropped here and does not turn into a message.
            if (!fits)
                return false;
            // A repeated count is accepted but reported as no movement: after 5 of 10, another 5
            // of 10 gives false.
            const bool moved = !progress_ || next->done > progress_->done;
            progress_ = next;
            return moved;
        }
    }
    line = withoutTrailingBlanks(line);
    if (line.empty())
        return false;
    messages_.emplace_back(line);
    if (messages_.size() > keptMessageLines)
        messages_.pop_front();
    return false;
}

QStringList ToolReport::lastMessages() const {
    QStringList lines;
    for (const std::string& line : messages_)
        lines << QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    return lines;
}

} // namespace skalora::job
