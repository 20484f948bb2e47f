// The image view of the tab "Original" and of every result tab: draws its picture with the
// fitting rule (never enlarged, shrunk with its aspect kept, centred).
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <memory>

namespace skalora::ui {

class PictureLevels;

class ImageView : public QWidget {
    Q_OBJECT

public:
    explicit ImageView(QWidget* parent = nullptr);

    void setPicture(QImage picture);
    // A picture with its reduced copies, perhaps made off the window's thread, perhaps too
    // large to be held whole.
    void setLevels(std::shared_ptr<PictureLevels> levels);
    // The whole picture; a null image while there is none, or when it is held only in
    // reduced copies.
    const QImage& picture() const;
    QSize pictureSize() const;
    bool hasPicture() const { return !pictureSize().isEmpty(); }
    // Never null: empty while there is no picture.
    const std::shared_ptr<PictureLevels>& levels() const { return levels_; }

    // Drawn centred while there is no picture; may hold several lines.
    void setPlaceholderText(const QString& text);
    const QString& placeholderText() const { return placeholder_; }

    // Where the picture is drawn, in the view's coordinates.
    QRect pictureRect() const;

signals:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<PictureLevels> levels_;
    QPixmap scaled_;
    QString placeholder_;
};

} // namespace skalora::ui
