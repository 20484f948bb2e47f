// The pixels of a picture too large to hold, as square tiles decoded from its PNG file on
// demand. The file is read in bands of tileSide rows, each from a mark made while the picture
// was first read, so a tile anywhere costs one band's decoding. Decoding happens on a thread of
// the tiles' own; the tiles last asked for are kept, up to a budget of bytes, the least
// recently drawn going first.
#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <skalora/PictureMetadata.h>
#include <skalora/png_rows.h>
#include <thread>
#include <vector>

namespace skalora::ui {

class PictureTiles : public QObject {
    Q_OBJECT

public:
    static constexpr int tileSide = 256;
    using BandMarks = std::vector<std::shared_ptr<const imageio::PngRowReader::Mark>>;

    // `bandMarks[b]` is the place before row b * tileSide of the file.
    // `toSrgb` (when set) converts each tile for display as it is decoded.
    PictureTiles(std::shared_ptr<const imageio::PositionedFile> file, QSize size,
                 BandMarks bandMarks, std::uint64_t budgetBytes,
                 std::shared_ptr<const imageio::SrgbRows> toSrgb = {});
    ~PictureTiles() override;
    PictureTiles(const PictureTiles&) = delete;
    PictureTiles& operator=(const PictureTiles&) = delete;

    QSize size() const { return size_; }
    std::uint64_t budgetBytes() const { return budgetBytes_; }
    // The picture's pixels that tile (column, row) covers.
    QRect tileRect(QPoint tile) const;

    // The tile if it has been decoded, otherwise a null image.
    QImage tile(QPoint tile);
    // Asks for these tiles, most wanted first, instead of those asked for before. Each one
    // decoded comes with tileReady().
    void request(std::vector<QPoint> tiles);

signals:
    // Comes from the decoding thread.
    void tileReady();

private:
    using Key = std::pair<int, int>; // row, column
    struct Cached {
        QImage image;
        std::list<Key>::iterator age;
    };

    void decodeLoop();
    void decodeBand(imageio::PngRowReader& reader, int band, const std::vector<int>& columns);
    void keep(Key key, QImage image);

    std::shared_ptr<const imageio::PositionedFile> file_;
    QSize size_;
    BandMarks bandMarks_;
    std::uint64_t budgetBytes_;
    std::shared_ptr<const imageio::SrgbRows> toSrgb_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Key> wanted_;
    std::map<Key, Cached> cache_;
    std::list<Key> ages_; // most recently drawn first
    std::uint64_t cachedBytes_ = 0;
    bool stopping_ = false;
    std::thread decoder_;
};

} // namespace skalora::ui
