#pragma once

#include <QWidget>

class Clipwright : public QWidget
{
    Q_OBJECT

public:
    explicit Clipwright(QWidget *parent = nullptr);
};
