/*
 * Saves a picture together with its metadata by handing the ordinary savers a step that embeds it
 * into the written file. A tool PNG saved as PNG with metadata takes a direct copy instead and
 * bypasses that step.
 */
#include "skalora/save_with_metadata.h"

namespace skalora::imageio {
namespace {

// The written file keeps its temporary name until it is complete, so the format is named.
EmbedStep embedding(const PictureMetadata& metadata) {
    if (metadata.empty())
        return {};
    // Holds a reference, so the step must not outlive the caller's `metadata`; both callers below
    // use it within their own call.
    return [&metadata](const std::filesystem::path& written, SaveFormat format) {
        embedPictureMetadata(written, format, metadata);
    };
}

} // namespace

void saveResultWithMetadata(const std::filesystem::path& toolPng,
                            const std::filesystem::path& target, const SaveSettings& settings,
                            const PictureMetadata& metadata) {
    if (settings.format == SaveFormat::Png && !metadata.empty()) {
        copyPngWithMetadata(toolPng, target, metadata);
        return;
    }
    saveResult(toolPng, target, settings, embedding(metadata));
}

void saveRowsWithMetadata(RowSource& rows, const std::filesystem::path& target,
                          const SaveSettings& settings, const PictureMetadata& metadata) {
    saveRows(rows, target, settings, embedding(metadata));
}

} // namespace skalora::imageio
