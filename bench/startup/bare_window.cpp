// The yardstick of the start-up benchmark: a bare Qt Widgets window of the
// sign-in window's size holding one label, and nothing else.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Brightfern"), &window), 0, Qt::AlignCenter);
    window.resize(500, 580);
    window.show();
    return QApplication::exec();
}
