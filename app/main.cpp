#include "app/clipwright.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Clipwright window;
    window.show();
    return application.exec();
}
