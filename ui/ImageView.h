// The image view of the tab "Original" and of every result tab: draws its picture with the
// fitting rule (never enlarged, shrunk with its aspect kept, centred).
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace skalora::ui {

class ImageView : public QWidget {
    Q_OBJECT

public:
    explicit ImageView(QWidget* parent = nullptr);

    void setPicture(QImage picture);
    const QImage& picture() const { return picture_; }

    // Drawn centred while there is no picture.
    void setPlaceholderText(const QString& text);

    // Where the picture is drawn, in the view's coordinates.
    QRect pictureRect() const;

signals:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const QImage& scalingSource();

    QImage picture_;
    QImage scalingSource_;
    QPixmap scaled_;
    QString placeholder_;
};

} // namespace skalora::ui
