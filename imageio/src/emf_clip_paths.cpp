#include "emf_clip_paths.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace skalora::imageio::detail {
namespace {

// An SVG matrix(a b c d e f): x' = a x + c y + e, y' = b x + d y + f.
using Matrix = std::array<double, 6>;
constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};

Matrix after(const Matrix& outer, const Matrix& inner) {
    const auto [a, b, c, d, e, f] = outer;
    const auto [p, q, r, s, t, u] = inner;
    return {a * p + c * q, b * p + d * q,     a * r + c * s,
            b * r + d * s, a * t + c * u + e, b * t + d * u + f};
}

std::optional<Matrix> inverse(const Matrix& m) {
    const auto [a, b, c, d, e, f] = m;
    const double determinant = a * d - b * c;
    if (!(std::abs(determinant) > 1e-12) || !std::isfinite(determinant)) {
        return std::nullopt;
    }
    return Matrix{d / determinant,
                  -b / determinant,
                  -c / determinant,
                  a / determinant,
                  (c * f - d * e) / determinant,
                  (b * e - a * f) / determinant};
}

// The six numbers after `matrix(` up to the closing parenthesis.
std::optional<Matrix> parseMatrix(std::string_view text) {
    Matrix m{};
    std::string numbers(text.substr(0, text.find(')')));
    const char* at = numbers.c_str();
    for (double& value : m) {
        char* end = nullptr;
        value = std::strtod(at, &end);
        if (end == at || !std::isfinite(value)) {
            return std::nullopt;
        }
        at = end;
    }
    return m;
}

std::string formatMatrix(const Matrix& m) {
    char text[200];
    std::snprintf(text, sizeof text, "matrix(%.9g %.9g %.9g %.9g %.9g %.9g)", m[0], m[1], m[2],
                  m[3], m[4], m[5]);
    return text;
}

// The text between `prefix` at the start of `tag` and the next quote, if `tag` starts so.
std::optional<std::string_view> quotedAfter(std::string_view tag, std::string_view prefix) {
    const std::size_t at = tag.find(prefix);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t start = at + prefix.size();
    const std::size_t end = tag.find_first_of(")\"", start);
    return end == std::string_view::npos ? std::nullopt
                                         : std::optional(tag.substr(start, end - start));
}

struct ClipPath {
    Matrix definedUnder;
    std::string content;
};

class Rewriter {
public:
    explicit Rewriter(const std::string& drawing) : in_(drawing) {}

    std::string run() {
        std::size_t pos = 0;
        while (pos < in_.size()) {
            const std::size_t open = in_.find('<', pos);
            if (open == std::string::npos) {
                break;
            }
            out_.append(in_, pos, open - pos);
            pos = tag(open);
        }
        out_.append(in_, std::min(pos, in_.size()), std::string::npos);
        return std::move(out_);
    }

private:
    // Copies the tag at `open` (rewritten where needed); returns where the text goes on.
    std::size_t tag(std::size_t open) {
        const std::string_view rest = std::string_view(in_).substr(open);
        if (rest.starts_with("<![CDATA[")) {
            const std::size_t end = rest.find("]]>");
            const std::size_t length = end == std::string_view::npos ? rest.size() : end + 3;
            out_.append(rest.substr(0, length));
            return open + length;
        }
        const std::size_t close = rest.find('>');
        if (close == std::string_view::npos) {
            out_.append(rest);
            return in_.size();
        }
        const std::string_view tag = rest.substr(0, close + 1);
        if (tag.starts_with("<g transform=\"matrix(")) {
            current_ = parseMatrix(tag.substr(tag.find('(') + 1)).value_or(kIdentity);
        } else if (tag == "</g>") {
            current_ = kIdentity;
        } else if (tag.starts_with("<clipPath id=\"")) {
            remember(tag, open + close + 1);
        } else if (const auto id = quotedAfter(tag, "clip-path=\"url(#")) {
            useClip(tag, *id);
            return open + close + 1;
        }
        out_.append(tag);
        return open + close + 1;
    }

    void remember(std::string_view tag, std::size_t contentStart) {
        const auto id = quotedAfter(tag, "<clipPath id=\"");
        const std::size_t end = in_.find("</clipPath>", contentStart);
        if (id && end != std::string::npos) {
            clips_[std::string(*id)] = {current_, in_.substr(contentStart, end - contentStart)};
        }
    }

    // A use under another transform than the definition's gets a copy of the clip path,
    // carried from the using group's coordinates to the defining group's, one per clip path
    // and transform. The copies together hold at most as many bytes as the drawing, so that
    // a file using one large clip path under many transforms cannot make the text explode;
    // past that, uses stay as they were.
    void useClip(std::string_view tag, std::string_view id) {
        const auto clip = clips_.find(std::string(id));
        const std::optional<Matrix> undo = inverse(current_);
        if (clip == clips_.end() || clip->second.definedUnder == current_ || !undo) {
            out_.append(tag);
            return;
        }
        const auto key = std::make_pair(std::string(id), current_);
        auto copy = copies_.find(key);
        if (copy == copies_.end()) {
            if (copiedBytes_ + clip->second.content.size() > in_.size()) {
                out_.append(tag);
                return;
            }
            copiedBytes_ += clip->second.content.size();
            const std::string name = std::string(id) + "-" + std::to_string(copies_.size() + 1);
            out_ += "<defs><clipPath id=\"" + name + "\" transform=\"" +
                    formatMatrix(after(*undo, clip->second.definedUnder)) + "\">" +
                    clip->second.content + "</clipPath></defs>";
            copy = copies_.emplace(key, name).first;
        }
        const std::size_t at = tag.find(id);
        out_.append(tag.substr(0, at));
        out_ += copy->second;
        out_.append(tag.substr(at + id.size()));
    }

    const std::string& in_;
    std::string out_;
    Matrix current_ = kIdentity;
    std::map<std::string, ClipPath> clips_;
    std::map<std::pair<std::string, Matrix>, std::string> copies_;
    std::size_t copiedBytes_ = 0;
};

} // namespace

std::string clipPathsKeptWhereSelected(const std::string& drawing) {
    return Rewriter(drawing).run();
}

} // namespace skalora::imageio::detail
