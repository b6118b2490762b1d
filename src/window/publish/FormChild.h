#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

// Creates a widget the way a designer form does: owned by its parent and carrying the
// object name that tests and style sheets find it by.
template <typename T> T *formChild(QWidget *parent, const char *name)
{
    auto *widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The same, placed at a fixed position.
template <typename T> T *formChild(QWidget *parent, const char *name, const QRect &geometry)
{
    T *widget = formChild<T>(parent, name);
    widget->setGeometry(geometry);
    return widget;
}
