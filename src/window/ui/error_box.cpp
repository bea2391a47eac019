#include "window/ui/error_box.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kadrello::window {
namespace {

// A window manager puts its frame around the box, with the title bar above it: the box leaves it room
// within the screen.
constexpr int kTitleBarRoom = 40;
constexpr int kFrameRoom = 8;
// The widest line of a message before it wraps, in ems (a Japanese character each): about a message
// box's own.
constexpr int kWidestLineEms = 30;
// The narrowest message area, in ems: a short message keeps a box of a usual size.
constexpr int kNarrowestLineEms = 14;
constexpr int kSpacing = 12;
// A run of a message without a space longer than this many lines is shortened in the middle to the
// second many: a path of thousands of bytes keeps its start and its file name, and the words after it
// stay in view. The log has the whole message.
constexpr int kLongestRunLines = 4;
constexpr int kShortenedRunLines = 3;

// Runs of a message without a space or a quotation mark around it: a path, a file name, or the Japanese
// between two of its brackets.
const QRegularExpression& unbrokenRuns()
{
    static const QRegularExpression runs(QStringLiteral("[^\\s「」『』\"“”]+"));
    return runs;
}

// `message` with every run longer than kLongestRunLines lines of `lineWidth` shortened in the middle.
QString shortenedLongRuns(const QString& message, const QFontMetrics& metrics, int lineWidth)
{
    QString shown;
    qsizetype from = 0;
    for (auto runs = unbrokenRuns().globalMatch(message); runs.hasNext();) {
        const QRegularExpressionMatch run = runs.next();
        shown += message.mid(from, run.capturedStart() - from);
        const QString text = run.captured();
        const bool tooLong = metrics.horizontalAdvance(text) > kLongestRunLines * lineWidth;
        shown += tooLong ? metrics.elidedText(text, Qt::ElideMiddle, kShortenedRunLines * lineWidth) : text;
        from = run.capturedEnd();
    }
    return shown + message.mid(from);
}

// The width the widest line of `text` takes on one line.
int naturalWidth(const QFontMetrics& metrics, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

QLabel* criticalIcon(QWidget* box)
{
    auto* icon = new QLabel(box);
    const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    icon->setPixmap(box->style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, box).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return icon;
}

QTextEdit* messageText(const QString& message, QWidget* box)
{
    auto* text = new QTextEdit(box);
    text->setObjectName(QStringLiteral("errorMessage"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Return and Escape go to the box, whatever was clicked.
    text->setFocusPolicy(Qt::NoFocus);
    text->setFrameShape(QFrame::NoFrame);
    text->viewport()->setAutoFillBackground(false);
    text->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    // A path has no spaces to wrap at: it wraps wherever the line ends.
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text->setPlainText(message);
    return text;
}

// The height `text` takes at `width`. Its own document lays out as it paints, and only guesses its
// height until then: a copy is laid out whole.
int textHeight(const QTextEdit* text, int width)
{
    QTextDocument whole;
    whole.setDefaultFont(text->font());
    whole.setDocumentMargin(text->document()->documentMargin());
    whole.setDefaultTextOption(text->document()->defaultTextOption());
    whole.setPlainText(text->toPlainText());
    whole.setTextWidth(width);
    return static_cast<int>(std::ceil(whole.size().height()));
}

// Where a box of `size` goes so that it and its frame lie within `area`, as near `centre` as that allows.
// A window is moved by its frame's corner.
QPoint placeWithin(const QSize& size, const QRect& area, const QPoint& centre)
{
    const QSize framed = size + QSize(2 * kFrameRoom, kTitleBarRoom + kFrameRoom);
    const QPoint farthest(std::max(area.left(), area.right() + 1 - framed.width()),
                          std::max(area.top(), area.bottom() + 1 - framed.height()));
    return {std::clamp(centre.x() - framed.width() / 2, area.left(), farthest.x()),
            std::clamp(centre.y() - framed.height() / 2, area.top(), farthest.y())};
}

}  // namespace

ErrorBox::ErrorBox(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent), wholeMessage_(message)
{
    setObjectName(QStringLiteral("ErrorBox"));
    setWindowTitle(title);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(kSpacing);
    auto* row = new QHBoxLayout;
    row->setSpacing(kSpacing);
    icon_ = criticalIcon(this);
    row->addWidget(icon_, 0, Qt::AlignTop);
    message_ = messageText(message, this);
    row->addWidget(message_, 1);
    column->addLayout(row, 1);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    ok_ = buttons_->button(QDialogButtonBox::Ok);
    ok_->setDefault(true);
    ok_->setFocus();
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(buttons_);
}

int ErrorBox::messageWidth(int room) const
{
    const QFontMetrics metrics(message_->font());
    const int margins = static_cast<int>(std::ceil(2 * message_->document()->documentMargin())) + 2;
    const int em = metrics.horizontalAdvance(QChar(0x3042));  // あ
    const int widest = std::max(1, std::min(room, em * kWidestLineEms));
    const int narrowest = std::min(widest, em * kNarrowestLineEms);
    return std::clamp(naturalWidth(metrics, wholeMessage_) + margins, narrowest, widest);
}

void ErrorBox::fitInto(const QRect& area)
{
    const QMargins margins = layout()->contentsMargins();
    const int besideMessage = margins.left() + margins.right() + icon_->sizeHint().width() + kSpacing + 2 * kFrameRoom;
    const int width = messageWidth(area.width() * 9 / 10 - besideMessage);
    const int lineWidth = width - static_cast<int>(std::ceil(2 * message_->document()->documentMargin()));
    message_->setPlainText(shortenedLongRuns(wholeMessage_, QFontMetrics(message_->font()), lineWidth));
    const int wanted = textHeight(message_, width);
    message_->setFixedSize(width, wanted);
    layout()->activate();
    // What the box holds beside the message (margins, the button row, whatever the style adds) is known
    // once laid out: the message gives up what the box lacks.
    const int lacking = sizeHint().height() - (area.height() - kTitleBarRoom - kFrameRoom);
    if (lacking > 0) {
        const int lineHeight = QFontMetrics(message_->font()).lineSpacing();
        message_->setFixedSize(width, std::max(lineHeight, wanted - lacking));
        layout()->activate();
    }
    resize(sizeHint());

    const QPoint centre = parentWidget() ? parentWidget()->window()->frameGeometry().center() : area.center();
    move(placeWithin(size(), area, centre));
}

void ErrorBox::fitIntoScreen()
{
    QScreen* screen = parentWidget() ? parentWidget()->window()->screen() : QGuiApplication::primaryScreen();
    if (screen)
        fitInto(screen->availableGeometry());
}

void showErrorBox(QWidget* parent, const QString& title, const QString& message)
{
    ErrorBox box(title, message, parent);
    box.fitIntoScreen();
    box.exec();
}

}  // namespace kadrello::window
