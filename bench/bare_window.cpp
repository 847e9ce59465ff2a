// The peer of bench/start-memory: a bare Qt 6 window, the least any Widgets application pays to
// show one.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.resize(900, 600);
    window.show();
    return app.exec();
}
