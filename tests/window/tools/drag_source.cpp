// Stands in for a file manager: a small window that, when a mouse button is pressed on it, starts a drag
// carrying the files and folders named on the command line, so that a drop reaches the program through
// the X server's drag-and-drop protocol as an operator's does.
// drag_source [--place X,Y,W,H] <path>...
// Prints "ready" once the window is mapped, and "dropped <action>" when the drag ends; exits three seconds
// later (the target fetches the paths after the drop), 0 when the target accepted the drop, 1 when not.
#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls))
    {
        setWindowTitle(QStringLiteral("drag_source"));
        setAutoFillBackground(true);
        setPalette(QPalette(Qt::darkCyan));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("dropped %d\n", static_cast<int>(action));
        std::fflush(stdout);
        // The drag returns as soon as the drop is sent; the target asks for the paths after that, so the
        // source stays a while to answer.
        QTimer::singleShot(3000, qApp, [action] { QApplication::exit(action == Qt::IgnoreAction ? 1 : 0); });
    }

    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        QTimer::singleShot(200, this, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
    }

private:
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    QRect geometry(0, 0, 120, 120);
    if (args.size() >= 2 && args.front() == QLatin1String("--place")) {
        const QStringList parts = args.at(1).split(QLatin1Char(','));
        if (parts.size() != 4)
            return 2;
        geometry = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
        args = args.mid(2);
    }
    if (args.isEmpty())
        return 2;
    QList<QUrl> urls;
    for (const QString& path : args)
        urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    DragSource source(urls);
    source.setGeometry(geometry);
    source.show();
    return application.exec();
}
