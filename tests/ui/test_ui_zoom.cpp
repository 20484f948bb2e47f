// The zoomable and comparable view: the fitting look kept, zoom around a point, panning
// within the picture, sharp pixels when enlarged, the shared zoom, the before/after comparison
// and the controls beside the tabs.
#include "FitRule.h"
#include "ImageView.h"
#include "PictureLevels.h"
#include "ViewZoom.h"
#include "ZoomControls.h"
#include "ZoomableView.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace skalora::ui;

namespace {

// A picture of one colour lets a test read a single pixel anywhere to learn which picture was
// drawn there.
QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// Black and white single pixels: any smoothing shows as grey.
QImage checkerboard(QSize size) {
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        // Each row is fetched on its own because QImage decides where a row starts; four bytes per
        // pixel let one quint32 stand for one pixel.
        auto* pixels = reinterpret_cast<quint32*>(image.scanLine(y));
        // Neighbours differ in both directions because x + y changes parity with each step. On a
        // little-endian machine 0xff000000 lies in memory as 00 00 00 ff, which is opaque black in
        // RGBA order.
        for (int x = 0; x < size.width(); ++x)
            pixels[x] = (x + y) % 2 ? 0xffffffffu : 0xff000000u;
    }
    return image;
}

// Draws the widget into an image without showing it. The image takes the view's size at the moment
// of the call, so a test resizes the view first. The grey filled in beforehand gives parts the
// widget leaves unpainted a fixed colour, so two renderings can be compared exactly.
QImage rendered(QWidget& view) {
    QImage drawn(view.size(), QImage::Format_RGB32);
    drawn.fill(Qt::darkGray);
    view.render(&drawn);
    return drawn;
}

// The picture point (as shares of its size) shown at a view point.
QPointF pictureShareAt(const ViewZoom& zoom, QSize picture, QSize view, QPointF at) {
    // For a 1600x1200 picture at 100 % centred in a 400x300 view the rectangle starts at (-600,
    // -450), so the view point (200, 150) gives (800 / 1600, 600 / 1200), the share (0.5, 0.5).
    const QRectF shown = zoom.pictureRect(picture, view);
    return {(at.x() - shown.left()) / shown.width(), (at.y() - shown.top()) / shown.height()};
}

// Shares are quotients of doubles and seldom match to the last bit. They are around 1 in size, so
// a fixed bound works; on a picture drawn 1600 wide it is less than a hundred-thousandth of a
// pixel.
bool near(QPointF a, QPointF b) {
    return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a test from the slot of the same
// name ending in _data. There is no shared fixture: each test builds its own objects. The zoom
// arithmetic is tested on ViewZoom alone, which is given the picture and view sizes with each
// call; drawing and input are tested on ZoomableView, by rendering it and sending it events. Only
// the test of the controls shows a window.
class ZoomTest : public QObject {
    Q_OBJECT

private slots:
    void fittingIsTheFittingRule_data();
    void fittingIsTheFittingRule();
    void fittingViewLooksLikeTheImageView();
    void zoomKeepsTheAnchoredPointAndLeavesNoGaps_data();
    void zoomKeepsTheAnchoredPointAndLeavesNoGaps();
    void zoomStopsAtFitAndAtTheLargestScale();
    void panningStaysWithinThePicture();
    void enlargedPixelsAreSharpReducedOnesSmooth_data();
    void enlargedPixelsAreSharpReducedOnesSmooth();
    void levelsAreHalvingsMadeOnlyWhenNeeded();
    void wheelZoomsAroundThePointer();
    void dragPansTheZoomedPicture();
    void viewsOfOneSourceShareTheZoomUntilItIsReplaced();
    void compareShowsSourceLeftOfTheDraggedSplit();
    void spaceShowsTheSourceInPlaceWhileHeld();
    void heldSpaceShowsTheMarkerOriginal_data();
    void heldSpaceShowsTheMarkerOriginal();
    void controlsActOnThePageInFront();
};

// The rows cover a picture that needs no reduction, one limited by its width and one limited by
// its height. In the last, 480 / 1001 gives a width of about 159.7, so a difference in rounding
// from the fitting rule would show.
void ZoomTest::fittingIsTheFittingRule_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("view");
    QTest::newRow("small") << QSize(40, 20) << QSize(200, 200);
    QTest::newRow("wide") << QSize(400, 100) << QSize(200, 200);
    QTest::newRow("tall") << QSize(333, 1001) << QSize(640, 480);
}

void ZoomTest::fittingIsTheFittingRule() {
    QFETCH(QSize, picture);
    QFETCH(QSize, view);
    // A new zoom starts out fitting, which the views rely on until the user zooms.
    ViewZoom zoom;
    QVERIFY(zoom.fitting());
    QCOMPARE(zoom.pictureRect(picture, view), QRectF(fitPictureRect(picture, view)));
    // Back to fitting after zooming: the same rectangle again.
    zoom.showActualSize(picture, view);
    // The anchor lies off centre, so this leaves a shifted position as well as a scale, and fit()
    // has to drop both.
    zoom.zoomAround(picture, view, QPointF(3, 7), 3.0);
    zoom.fit();
    QCOMPARE(zoom.pictureRect(picture, view), QRectF(fitPictureRect(picture, view)));
}

void ZoomTest::fittingViewLooksLikeTheImageView() {
    // At 300x240 this picture is drawn at one third, with bars above and below. Single-pixel
    // detail makes a difference in smoothing or position visible.
    const QImage picture = checkerboard(QSize(900, 500));
    ImageView plain;
    ZoomableView zoomable;
    // The cast gives both list elements the type ImageView*; with two different pointer types the
    // loop could not deduce the list's type.
    for (ImageView* view : {&plain, static_cast<ImageView*>(&zoomable)}) {
        view->setPicture(picture);
        view->resize(300, 240);
    }
    QCOMPARE(rendered(zoomable), rendered(plain));
    // A result that can compare, with the comparison off, still looks the same.
    zoomable.compareWith(std::make_shared<PictureLevels>(filled(QSize(90, 50), Qt::red)));
    // The source is plain red, so a trace of it in the drawing would break the equality.
    QCOMPARE(rendered(zoomable), rendered(plain));
}

// The factors are scales to reach, not multipliers of the present one. All of them lie above 0.25,
// where this picture would fit the view.
void ZoomTest::zoomKeepsTheAnchoredPointAndLeavesNoGaps_data() {
    QTest::addColumn<QPointF>("anchor");
    QTest::addColumn<double>("factor");
    QTest::newRow("centre, in") << QPointF(200, 150) << 4.0;
    QTest::newRow("off centre, in") << QPointF(310, 40) << 2.5;
    QTest::newRow("in, then out a little") << QPointF(90, 200) << 0.8;
}

void ZoomTest::zoomKeepsTheAnchoredPointAndLeavesNoGaps() {
    QFETCH(QPointF, anchor);
    QFETCH(double, factor);
    const QSize picture(1600, 1200);
    const QSize view(400, 300);
    ViewZoom zoom;
    zoom.showActualSize(picture, view); // 100 %, centred
    // Taken before zooming, because zoomAround has to keep this share under the anchor. In the
    // third row the point (90, 200) has the share (690 / 1600, 650 / 1200); at 0.8 the picture is
    // 1280x960, so it must start at (-462, -320) to keep it there.
    const QPointF before = pictureShareAt(zoom, picture, view, anchor);
    zoom.zoomAround(picture, view, anchor, factor);
    QVERIFY(!zoom.fitting());
    QCOMPARE(zoom.scale(picture, view), factor);
    QVERIFY(near(pictureShareAt(zoom, picture, view, anchor), before));

    // Near a corner the picture is held so that it still covers the view.
    zoom.zoomAround(picture, view, QPointF(0, 0), 1.0);
    // Far more than the picture can move, so it stops with its top left corner in the view's
    // corner.
    zoom.panBy(picture, view, QPointF(5000, 5000));
    // Keeping the point (399, 299) fixed at 0.5 would put the picture's left edge at 399 - 199.5 =
    // 199.5 and leave a gap. Covering the view goes before keeping the anchor.
    zoom.zoomAround(picture, view, QPointF(399, 299), 0.5);
    const QRectF shown = zoom.pictureRect(picture, view);
    QVERIFY(shown.contains(QRectF(QPointF(0, 0), QSizeF(view))));
}

void ZoomTest::zoomStopsAtFitAndAtTheLargestScale() {
    const QSize picture(1000, 500);
    const QSize view(500, 500);
    ViewZoom zoom;
    // The picture fits at 500 / 1000 = 0.5. Requests beyond either end are accepted and limited,
    // not refused.
    zoom.zoomAround(picture, view, QPointF(250, 250), 1000.0);
    QCOMPARE(zoom.scale(picture, view), ViewZoom::largestScale);
    zoom.zoomAround(picture, view, QPointF(250, 250), 1e-6);
    // Reaching the lower end restores the fitting state itself, not just a scale equal to the
    // fitting one.
    QVERIFY(zoom.fitting());
    QCOMPARE(zoom.scale(picture, view), 0.5);
    // A picture smaller than the view is never made smaller than its own size.
    zoom.zoomAround(QSize(100, 50), view, QPointF(250, 250), 0.5);
    QVERIFY(zoom.fitting());
    // Filling the view would take a scale of 5, but fitting does not enlarge, so the lower end is
    // 1.0 here. The zoom takes the new picture size from the call and has none of its own to
    // update.
    QCOMPARE(zoom.scale(QSize(100, 50), view), 1.0);
}

void ZoomTest::panningStaysWithinThePicture() {
    const QSize picture(1000, 800);
    const QSize view(400, 300);
    ViewZoom zoom;
    zoom.panBy(picture, view, QPointF(50, 50)); // fitting: nothing to pan
    QCOMPARE(zoom.pictureRect(picture, view), QRectF(fitPictureRect(picture, view)));

    // Centred at 100 %, the picture starts at ((400 - 1000) / 2, (300 - 800) / 2) = (-300, -250),
    // the base of the sums below.
    zoom.showActualSize(picture, view);
    zoom.panBy(picture, view, QPointF(-30, 20));
    QCOMPARE(zoom.pictureRect(picture, view).topLeft(), QPointF(-300 - 30, -250 + 20));
    zoom.panBy(picture, view, QPointF(-10000, -10000));
    // Panning left and up ends when the picture's bottom right corner meets the view's.
    QCOMPARE(zoom.pictureRect(picture, view).bottomRight(), QPointF(400, 300));
    // Back from the edge at once, not after paying back the overshoot.
    zoom.panBy(picture, view, QPointF(10, 0));
    // The position is limited when it is stored, not only when it is drawn. Otherwise it would
    // stand at -10330 instead of -600, and the first 9730 pixels of the way back would do nothing.
    QCOMPARE(zoom.pictureRect(picture, view).right(), 410.0);
}

// 100 % belongs to the sharp side: smoothing begins only below it.
void ZoomTest::enlargedPixelsAreSharpReducedOnesSmooth_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("sharp");
    QTest::newRow("100 %") << 1.0 << true;
    QTest::newRow("200 %") << 2.0 << true;
    QTest::newRow("800 %") << 8.0 << true;
    QTest::newRow("50 %") << 0.5 << false;
    QTest::newRow("20 %") << 0.2 << false;
}

void ZoomTest::enlargedPixelsAreSharpReducedOnesSmooth() {
    QFETCH(double, scale);
    QFETCH(bool, sharp);
    // Even at 20 % the picture is 400x320 and covers the 320x240 view, so each sampled point lies
    // on the picture. Fitting would need 0.15, so no row is held at the lower limit.
    const QImage picture = checkerboard(QSize(2000, 1600));
    ZoomableView view;
    view.setPicture(picture);
    view.resize(320, 240);
    view.zoom()->showActualSize(picture.size(), view.size());
    if (scale != 1.0)
        view.zoom()->zoomAround(picture.size(), view.size(), QPointF(160, 120), scale);
    // Confirms that the requested scale was reached unlimited, since the mapping below divides by
    // it.
    QCOMPARE(view.scale(), scale);
    const QImage drawn = rendered(view);
    const QRectF shown = view.zoom()->pictureRect(picture.size(), view.size());
    int grey = 0;
    // The odd steps alternate between even and odd coordinates, so the samples do not all fall on
    // one colour of the board. They make 23 rows of 22 points, 506 in all.
    for (int y = 40; y < 200; y += 7) {
        for (int x = 40; x < 280; x += 11) {
            const QColor colour = drawn.pixelColor(x, y);
            if (sharp) {
                // Exactly the picture pixel under the view pixel's centre.
                const QPoint source(int(std::floor((x + 0.5 - shown.left()) / scale)),
                                    int(std::floor((y + 0.5 - shown.top()) / scale)));
                // At 800 % the picture starts at x = -7840. View column 40 has its centre at 40.5,
                // and 7880.5 / 8 = 985.06 gives picture column 985; columns up to 47 show the same
                // one, and 48 is the first to show 986.
                QCOMPARE(colour, picture.pixelColor(source));
            } else if (colour.lightness() > 60 && colour.lightness() < 195) {
                // Black has lightness 0 and white 255, so only a mixture of both falls in this
                // band. More than 400 of the 506 samples must do so.
                ++grey;
            }
        }
    }
    if (!sharp)
        QVERIFY2(grey > 400, "a reduced checkerboard is drawn as even grey");
}

void ZoomTest::levelsAreHalvingsMadeOnlyWhenNeeded() {
    PictureLevels levels(filled(QSize(1001, 600), Qt::blue));
    // A level is used only while it has at least as many pixels as will be drawn. 0.5001 just
    // misses the half-size level and takes the full picture; 0.3 takes the half, 0.2 the quarter
    // and exactly 0.125 the eighth. Odd sides round down, as 1001 to 500.
    QCOMPARE(levels.levelFor(0.5001).size(), QSize(1001, 600));
    QCOMPARE(levels.levelFor(3.0).size(), QSize(1001, 600));
    QCOMPARE(levels.levelFor(0.3).size(), QSize(500, 300));
    QCOMPARE(levels.levelFor(0.2).size(), QSize(250, 150));
    QCOMPARE(levels.levelFor(0.125).size(), QSize(125, 75));
    // Halving ends at one pixel, however small the scale.
    QCOMPARE(levels.levelFor(1e-9).size(), QSize(1, 1));
    // A larger level is still to be had after the smallest has been asked for.
    QCOMPARE(levels.levelFor(0.2).pixelColor(10, 10), QColor(Qt::blue));

    // Transparent pixels lend a block their coverage but no colour.
    QImage block(2, 2, QImage::Format_RGBA8888);
    // Three pixels are fully transparent green and one is opaque red. The average coverage is 255
    // / 4, rounded to 64. Weighted by alpha the colour stays (200, 0, 0); a plain average would
    // give about (50, 191, 0), a green fringe around cut-out shapes.
    block.fill(QColor(0, 255, 0, 0));
    block.setPixelColor(1, 1, QColor(200, 0, 0, 255));
    PictureLevels blockLevels(block);
    QCOMPARE(blockLevels.levelFor(0.4).pixelColor(0, 0), QColor(200, 0, 0, 64));
}

void ZoomTest::wheelZoomsAroundThePointer() {
    const QImage picture = filled(QSize(1600, 1200), Qt::green);
    ZoomableView view;
    view.setPicture(picture);
    view.resize(400, 300);
    const QPointF pointer(100, 60);
    const QPointF before = pictureShareAt(*view.zoom(), picture.size(), view.size(), pointer);
    // One notch of a usual wheel is 120. The pixel delta stays empty, so the angle alone decides
    // the zoom. The event goes straight to the view, which therefore needs no window on screen.
    QWheelEvent notch(pointer, view.mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &notch);
    QVERIFY(!view.zoom()->fitting());
    // The view starts fitting at 400 / 1600 = 0.25, and one notch multiplies that by 1.25.
    QCOMPARE(view.scale(), 0.25 * 1.25);
    QVERIFY(near(pictureShareAt(*view.zoom(), picture.size(), view.size(), pointer), before));
    // Two notches back after one forward ask for less than the fitting scale, so the view must
    // return to fitting, whatever rounding the scale has gathered.
    QWheelEvent back(pointer, view.mapToGlobal(pointer), QPoint(), QPoint(0, -240), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &back);
    QVERIFY(view.zoom()->fitting());
}

void ZoomTest::dragPansTheZoomedPicture() {
    const QImage picture = filled(QSize(1600, 1200), Qt::green);
    ZoomableView view;
    view.setPicture(picture);
    view.resize(400, 300);
    view.zoom()->showActualSize(picture.size(), view.size());
    const QPointF before = view.zoom()->pictureRect(picture.size(), view.size()).topLeft();
    // The drag goes by (-30, 10) and then (-20, 30), which add up to (-50, 40). Two moves show
    // that each counts from the previous point: measured from the press both times, they would add
    // up to (-80, 50).
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseMove(&view, QPoint(170, 160));
    QTest::mouseMove(&view, QPoint(150, 190));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 190));
    QCOMPARE(view.zoom()->pictureRect(picture.size(), view.size()).topLeft(),
             before + QPointF(-50, 40));
}

void ZoomTest::viewsOfOneSourceShareTheZoomUntilItIsReplaced() {
    ZoomableView source;
    source.setPicture(filled(QSize(1000, 800), Qt::red));
    source.resize(400, 300);
    ZoomableView result;
    result.setPicture(filled(QSize(4000, 3200), Qt::blue));
    result.resize(400, 300);
    // From here both views hold the same zoom object, so a change made through one is seen by the
    // other.
    result.shareZoom(source.zoom());

    // The same spot at the same size on either tab.
    result.zoom()->zoomAround(result.picture().size(), result.size(), QPointF(100, 100), 3.0);
    QCOMPARE(source.zoom()->pictureRect(source.picture().size(), source.size()),
             result.zoom()->pictureRect(result.picture().size(), result.size()));
    // At 3.0 the 4000 pixel wide result is drawn 12000 wide; the source, 1000 wide, needs 12.0 for
    // the same rectangle.
    QCOMPARE(source.scale(), 4 * result.scale());

    // A new source picture starts afresh; the earlier result keeps its zoom.
    const auto shared = result.zoom();
    source.setPicture(filled(QSize(640, 480), Qt::red));
    // The source takes a new zoom object. Resetting the shared one would throw the earlier result
    // back to fitting too.
    QVERIFY(source.zoom() != shared);
    QVERIFY(source.zoom()->fitting());
    QCOMPARE(result.zoom(), shared);
    QVERIFY(!result.zoom()->fitting());
}

void ZoomTest::compareShowsSourceLeftOfTheDraggedSplit() {
    ZoomableView result;
    result.setPicture(filled(QSize(800, 600), Qt::blue));
    result.resize(400, 300);
    result.compareWith(std::make_shared<PictureLevels>(filled(QSize(200, 150), Qt::red)));
    // Comparing is a state of the zoom, so views that share the zoom switch together.
    result.zoom()->setComparing(true);
    // Renders anew on each call, so it sees the split and zoom of that moment.
    const auto colourAt = [&](int x) { return rendered(result).pixelColor(x, 150); };
    QCOMPARE(result.splitX(), 200);
    QCOMPARE(colourAt(50), QColor(Qt::red));
    QCOMPARE(colourAt(350), QColor(Qt::blue));

    // The press lands two pixels beside the line and must still take hold of it. The split then
    // goes to the pointer itself: keeping the initial distance would end at 298, not 300.
    QTest::mousePress(&result, Qt::LeftButton, Qt::NoModifier, QPoint(202, 150));
    QTest::mouseMove(&result, QPoint(300, 150));
    QTest::mouseRelease(&result, Qt::LeftButton, Qt::NoModifier, QPoint(300, 150));
    QCOMPARE(result.splitX(), 300);
    QCOMPARE(colourAt(250), QColor(Qt::red));
    QCOMPARE(colourAt(350), QColor(Qt::blue));

    // Zoomed, both sides still cover the same picture area.
    result.zoom()->showActualSize(result.picture().size(), result.size());
    // The 200 pixel wide source is drawn four times enlarged here to fill the rectangle of the 800
    // pixel wide result. The split stays at 300 in the view while the picture beneath it is
    // zoomed.
    QCOMPARE(colourAt(250), QColor(Qt::red));
    QCOMPARE(colourAt(350), QColor(Qt::blue));
}

void ZoomTest::spaceShowsTheSourceInPlaceWhileHeld() {
    ZoomableView result;
    result.setPicture(filled(QSize(800, 600), Qt::blue));
    result.resize(400, 300);
    QTest::keyPress(&result, Qt::Key_Space);
    QVERIFY(!result.showsSourceInPlace()); // nothing to compare with
    result.compareWith(std::make_shared<PictureLevels>(filled(QSize(200, 150), Qt::red)));

    QTest::keyPress(&result, Qt::Key_Space);
    QVERIFY(result.showsSourceInPlace());
    // This point lies right of the middle, where a comparison would show the result. Red here
    // means that the source takes the whole view.
    QCOMPARE(rendered(result).pixelColor(350, 150), QColor(Qt::red));
    QTest::keyRelease(&result, Qt::Key_Space);
    QVERIFY(!result.showsSourceInPlace());
    QCOMPARE(rendered(result).pixelColor(350, 150), QColor(Qt::blue));
}

void ZoomTest::heldSpaceShowsTheMarkerOriginal_data() {
    QTest::addColumn<bool>("zoomed");
    QTest::newRow("fitting") << false;
    QTest::newRow("at 100 %") << true;
}

void ZoomTest::heldSpaceShowsTheMarkerOriginal() {
    QFETCH(bool, zoomed);
    ZoomableView result;
    result.setPicture(filled(QSize(800, 600), Qt::blue));
    result.resize(400, 300);
    result.compareWith(std::make_shared<PictureLevels>(filled(QSize(200, 150), Qt::red)));
    if (zoomed)
        result.zoom()->showActualSize(result.pictureSize(), result.size());
    // The marker has an area only while the source is shown in place.
    QVERIFY(result.sourceMarkerRect().isEmpty());

    QTest::keyPress(&result, Qt::Key_Space);
    // Kept in a variable because the rectangle is empty again after the release, when the same
    // area is searched once more.
    const QRect marker = result.sourceMarkerRect();
    QVERIFY(!marker.isEmpty());
    // Small and in the corner, so the picture stays in view.
    QVERIFY(marker.width() < result.width() / 4);
    QVERIFY(result.rect().contains(marker));
    const QImage held = rendered(result);
    // Neither picture can pass for white: qGray gives 87 for pure red and 39 for pure blue.
    const auto whiteInside = [&](const QImage& image) {
        for (int y = marker.top(); y <= marker.bottom(); ++y)
            for (int x = marker.left(); x <= marker.right(); ++x)
                if (qGray(image.pixel(x, y)) > 200)
                    return true;
        return false;
    };
    QVERIFY(whiteInside(held)); // the word's letters
    // Just outside the marker the source's own colour must be seen.
    QCOMPARE(held.pixelColor(marker.right() + 10, marker.bottom() + 10), QColor(Qt::red));

    QTest::keyRelease(&result, Qt::Key_Space);
    QVERIFY(result.sourceMarkerRect().isEmpty());
    QVERIFY(!whiteInside(rendered(result)));
}

void ZoomTest::controlsActOnThePageInFront() {
    QTabWidget pages;
    pages.resize(500, 400);
    // Puts the view inside a plain sheet, so the tab's page is not the view itself and the
    // controls have to find it within the page. The tab widget takes over the sheet, and the sheet
    // its view.
    const auto addPage = [&](QSize size, const QString& caption) {
        auto* sheet = new QWidget;
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new ZoomableView(sheet);
        layout->addWidget(view);
        view->setPicture(filled(size, Qt::gray));
        pages.addTab(sheet, caption);
        return view;
    };
    ZoomableView* original = addPage(QSize(1000, 750), QStringLiteral("Original"));
    ZoomControls controls(pages);
    pages.setCornerWidget(&controls);
    // The fitting scale depends on the view's size, which the layout settles only once the window
    // is shown.
    pages.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pages));
    QVERIFY(controls.compareBox()->isHidden());
    QCOMPARE(controls.scaleLabel()->text(),
             QStringLiteral("Zoom: %1 %").arg(std::lround(original->scale() * 100)));

    controls.actualSizeButton()->click();
    QCOMPARE(original->scale(), 1.0);
    QCOMPARE(controls.scaleLabel()->text(), QStringLiteral("Zoom: 100 %"));

    // Twice the original's size, so the shared zoom that shows the original at 100 % shows this
    // result at 50 %.
    ZoomableView* result = addPage(QSize(2000, 1500), QStringLiteral("Neu1"));
    result->shareZoom(original->zoom());
    result->compareWith(original->levels());
    // Adding a tab does not bring it to the front; the controls change over with the current page.
    pages.setCurrentIndex(1);
    QVERIFY(controls.compareBox()->isVisible());
    QCOMPARE(controls.scaleLabel()->text(), QStringLiteral("Zoom: 50 %"));
    controls.compareBox()->click();
    QVERIFY(result->zoom()->comparing());
    // Pressed with the result in front, it also returns the original to fitting through the zoom
    // they share.
    controls.fitButton()->click();
    QVERIFY(original->zoom()->fitting());

    pages.setCurrentIndex(0);
    QVERIFY(controls.compareBox()->isHidden());
    // setCornerWidget made the tab widget the owner of an object that lives on the stack. Removing
    // it from the corner and clearing its parent ends that ownership, so it is destroyed only
    // once.
    pages.setCornerWidget(nullptr);
    controls.setParent(nullptr);
}

QTEST_MAIN(ZoomTest)
#include "test_ui_zoom.moc"
