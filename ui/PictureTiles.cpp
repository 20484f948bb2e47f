/*
 * Decodes square tiles of a big picture on a background thread and keeps them in a cache limited
 * by bytes. tile() only looks in that cache; request() replaces the wish list and wakes
 * decodeLoop(), which decodes band by band, stores the tiles through keep() and then emits
 * tileReady(). mutex_ guards the wishes, the cache, its ages and the stop flag, while the reader
 * belongs to the decoding thread alone and works without the lock.
 */
#include "PictureTiles.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace skalora::ui {

PictureTiles::PictureTiles(std::shared_ptr<const imageio::PositionedFile> file, QSize size,
                           BandMarks bandMarks, std::uint64_t budgetBytes,
                           std::shared_ptr<const imageio::SrgbRows> toSrgb)
    : file_(std::move(file)), size_(size), bandMarks_(std::move(bandMarks)),
      budgetBytes_(budgetBytes), toSrgb_(std::move(toSrgb)) {}

PictureTiles::~PictureTiles() {
    {
        // Set under the lock, the flag cannot change between decodeLoop()'s test of it and its
        // going to sleep, which would lose the wake-up. The join must follow before the members
        // go, since the thread uses them.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (decoder_.joinable())
        decoder_.join();
}

QRect PictureTiles::tileRect(QPoint tile) const {
    return QRect(tile * tileSide, QSize(tileSide, tileSide)).intersected(QRect(QPoint(), size_));
}

QImage PictureTiles::tile(QPoint tile) {
    const std::lock_guard lock(mutex_);
    const auto found = cache_.find({tile.y(), tile.x()});
    if (found == cache_.end())
        return {};
    // Splicing moves the list node itself, so the iterator stored in the cache entry stays valid.
    ages_.splice(ages_.begin(), ages_, found->second.age);
    return found->second.image;
}

void PictureTiles::request(std::vector<QPoint> tiles) {
    {
        const std::lock_guard lock(mutex_);
        wanted_.clear();
        for (QPoint tile : tiles) {
            // A tile outside the picture has an empty area; dropping it here keeps decodeBand()
            // within bandMarks_ and the row buffer.
            if (tileRect(tile).isEmpty())
                continue;
            const Key key{tile.y(), tile.x()};
            if (!cache_.contains(key))
                wanted_.push_back(key);
        }
        if (wanted_.empty())
            return;
        // The thread starts with the first wish, so pictures never zoomed in cost none.
        if (!decoder_.joinable())
            decoder_ = std::thread([this] { decodeLoop(); });
    }
    wake_.notify_one();
}

// Takes the band of the most wanted tile and decodes every tile wanted in that band with it,
// then looks at the wishes again, since the view may have moved on meanwhile.
void PictureTiles::decodeLoop() {
    std::optional<imageio::PngRowReader> reader;
    try {
        reader = imageio::PngRowReader::open(file_);
    } catch (const std::exception&) {
    }
    // A file that can no longer be read shows only its reduced copies.
    if (!reader)
        return;
    for (;;) {
        int band = 0;
        std::vector<int> columns;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !wanted_.empty(); });
            if (stopping_)
                return;
            // Wishes repeated while their band was decoding are met already.
            std::erase_if(wanted_, [this](const Key& key) { return cache_.contains(key); });
            if (wanted_.empty())
                continue;
            band = wanted_.front().first;
            for (auto it = wanted_.begin(); it != wanted_.end();) {
                if (it->first == band) {
                    columns.push_back(it->second);
                    it = wanted_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // After a failure the ended thread stays joinable, so request() starts no second one, and
        // tiles already cached are still served.
        try {
            decodeBand(*reader, band, columns);
        } catch (const std::exception&) {
            // A file damaged after it was first read shows only its reduced copies.
            return;
        }
        emit tileReady();
    }
}

void PictureTiles::decodeBand(imageio::PngRowReader& reader, int band,
                              const std::vector<int>& columns) {
    reader.seek(*bandMarks_[std::size_t(band)]);
    std::vector<QImage> tiles;
    for (int column : columns) {
        const QRect area = tileRect({column, band});
        tiles.emplace_back(area.size(), QImage::Format_RGBA8888);
    }
    std::vector<std::uint8_t> row(std::size_t(size_.width()) * 4);
    const int top = band * tileSide;
    // The last band may be shorter: at a height of 600, band 2 starts at row 512 and has 88 rows.
    const int rows = std::min(tileSide, size_.height() - top);
    for (int y = 0; y < rows; ++y) {
        reader.readRow(row.data());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::size_t left = std::size_t(columns[i]) * tileSide * 4;
            std::memcpy(tiles[i].scanLine(y), row.data() + left, std::size_t(tiles[i].width()) * 4);
            if (toSrgb_)
                toSrgb_->convert(tiles[i].scanLine(y), std::size_t(tiles[i].width()), 4);
        }
        // Looking at the flag every 32 rows, eight times in a full band, keeps the destructor's
        // join short without locking for each row.
        if (y % 32 == 0) {
            const std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
    }
    for (std::size_t i = 0; i < columns.size(); ++i)
        keep({band, columns[i]}, std::move(tiles[i]));
}

void PictureTiles::keep(Key key, QImage image) {
    const std::lock_guard lock(mutex_);
    if (cache_.contains(key))
        return;
    cachedBytes_ += std::uint64_t(image.sizeInBytes());
    ages_.push_front(key);
    cache_.emplace(key, Cached{std::move(image), ages_.begin()});
    // With a budget of 600000 bytes, two full tiles of 262144 fit and a third pushes out the one
    // drawn longest ago. The newest tile stays even if it alone exceeds the budget.
    while (cachedBytes_ > budgetBytes_ && ages_.size() > 1) {
        const auto oldest = cache_.find(ages_.back());
        cachedBytes_ -= std::uint64_t(oldest->second.image.sizeInBytes());
        cache_.erase(oldest);
        ages_.pop_back();
    }
}

} // namespace skalora::ui
