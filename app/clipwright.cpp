#include "app/clipwright.h"

Clipwright::Clipwright(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Clipwright-Main"));
}
