#pragma once
// The window scales with its height: every size and font is a fraction of a design height (800 for the
// frame, 680 for the left panel, 720 for the preview panel) applied to the current height of a
// reference widget. followHeight runs a function now and at every resize of the reference; FloatBox
// places children by fractional size and position hints, as a free-placement layout does.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QFont;

namespace kadrello::window {

// Calls apply(reference height) now and after every resize of `reference`, as long as `owner` lives.
void followHeight(QWidget* reference, QObject* owner, std::function<void(double height)> apply);

// A font of `pixels` size (rounded, at least 1) in the family the widget already has.
QFont pixelFont(const QWidget* widget, double pixels);
void setPixelFont(QWidget* widget, double pixels);

// Free placement: each child has a size (fractions of the box, or a size computed from the box) and a
// position (fractions of the box, y counted from the bottom edge, for the bottom-left corner or for the
// centre). Children are placed again at every resize.
class FloatBox : public QWidget {
public:
    explicit FloatBox(QWidget* parent = nullptr) : QWidget(parent) {}

    struct Placement {
        std::function<QSizeF(QSizeF box)> size;  // in pixels
        double x = 0, y = 0;                     // fractions of the box
        bool centred = false;                    // (x, y) is the centre, else the bottom-left corner
    };
    // Size as fractions of the box.
    void placeAt(QWidget* child, double w, double h, double x, double y);
    void placeCentred(QWidget* child, double w, double h, double centreX, double centreY);
    void place(QWidget* child, Placement placement);
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<std::pair<QPointer<QWidget>, Placement>> children_;
};

// A plain colour fill of a widget's background.
void fillBackground(QWidget* widget, const QColor& colour);

}  // namespace kadrello::window
