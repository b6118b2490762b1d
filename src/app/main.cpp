#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vexo-source-server"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("VEXO Source Server"));
    window.resize(800, 600);
    window.show();
    return app.exec();
}
