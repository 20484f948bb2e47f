/*
 * Opens a picture file either whole or as reduced copies plus tiles. readResultPicture() picks the
 * way by file type and size; heldReduced() feeds one pass over the rows to both the halvings and
 * the band marks that PictureTiles later seeks to. The budget is the one state shared between
 * calls, guarded by its own mutex.
 */
#include "ResultReading.h"

#include "DisplayColour.h"
#include "PictureHalving.h"
#include "PictureLevels.h"
#include "PictureLoading.h"
#include "PictureTiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <skalora/png_rows.h>

namespace skalora::ui {
namespace {

std::mutex budgetMutex;
PictureBudget currentBudget;

std::uint64_t rgbaBytes(QSize size) {
    // Each side is widened before multiplying, since 50000 x 50000 x 4 is 10000000000 bytes,
    // beyond a 32-bit int.
    return std::uint64_t(size.width()) * std::uint64_t(size.height()) * 4;
}

// The fewest halvings after which the picture fits the budget.
int firstHeldHalving(QSize size, std::uint64_t heldBytes) {
    int halvings = 0;
    // With a limit of 1000000000 bytes, 40000 x 30000 (4800000000) goes to 20000 x 15000
    // (1200000000), then 10000 x 7500 (300000000), so the answer is 2. The 1 x 1 test ends the
    // loop for a limit below four bytes.
    while (rgbaBytes(size) > heldBytes && size != QSize(1, 1)) {
        size = QSize(halvedSide(size.width()), halvedSide(size.height()));
        ++halvings;
    }
    return halvings;
}

std::shared_ptr<PictureLevels> heldWhole(const QString& file, const imageio::SrgbRows* toSrgb) {
    QImage picture = loadPicture(file);
    if (toSrgb != nullptr)
        convertForDisplay(picture, *toSrgb);
    auto levels = std::make_shared<PictureLevels>(std::move(picture));
    levels->makeAllHalvings();
    return levels;
}

// Reads every row once: into the halvings that are kept, and marks the start of each band of
// tile rows on the way, so that any band can be decoded again later.
std::shared_ptr<PictureLevels> heldReduced(std::shared_ptr<const imageio::PositionedFile> file,
                                           imageio::PngRowReader& reader,
                                           const PictureBudget& budget,
                                           std::shared_ptr<const imageio::SrgbRows> toSrgb) {
    const QSize size(reader.width(), reader.height());
    const int firstHalving = firstHeldHalving(size, budget.heldBytes);
    StreamedHalvings halvings(size, firstHalving);
    PictureTiles::BandMarks marks;
    std::vector<uchar> row(std::size_t(size.width()) * 4);
    for (int y = 0; y < size.height(); ++y) {
        // The mark is taken before its row is read, so marks[b] stands at row b * tileSide; 600
        // rows give marks at 0, 256 and 512.
        if (y % PictureTiles::tileSide == 0)
            marks.push_back(reader.mark());
        reader.readRow(row.data());
        // The halvings get converted rows here, whereas tiles are decoded from the file again and
        // so need toSrgb themselves.
        if (toSrgb)
            toSrgb->convert(row.data(), std::size_t(size.width()), 4);
        halvings.addRow(row.data());
    }
    auto tiles = std::make_shared<PictureTiles>(std::move(file), size, std::move(marks),
                                                budget.tileBytes, std::move(toSrgb));
    // Its signal goes to the window's views, which live on the window's thread.
    tiles->moveToThread(QCoreApplication::instance()->thread());
    return std::make_shared<PictureLevels>(size, firstHalving, halvings.finish(), std::move(tiles));
}

} // namespace

void setResultPictureBudget(PictureBudget budget) {
    const std::lock_guard lock(budgetMutex);
    currentBudget = budget;
}

PictureBudget resultPictureBudget() {
    const std::lock_guard lock(budgetMutex);
    return currentBudget;
}

std::shared_ptr<PictureLevels> readResultPicture(const QString& file,
                                                 std::shared_ptr<const imageio::SrgbRows> toSrgb) {
    // One copy serves the size test and heldReduced(), so both use the same limits even if the
    // budget is set meanwhile.
    const PictureBudget budget = resultPictureBudget();
    if (QFileInfo(file).suffix().toLower() != QStringLiteral("png"))
        return heldWhole(file, toSrgb.get());
    auto opened = std::make_shared<const imageio::PositionedFile>(
        std::filesystem::path(QFile::encodeName(file).toStdString()));
    std::optional<imageio::PngRowReader> reader = imageio::PngRowReader::open(opened);
    if (!reader || rgbaBytes(QSize(reader->width(), reader->height())) <= budget.heldBytes)
        return heldWhole(file, toSrgb.get());
    return heldReduced(std::move(opened), *reader, budget, std::move(toSrgb));
}

} // namespace skalora::ui
