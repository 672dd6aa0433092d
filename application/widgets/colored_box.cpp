/*
 * Fills the whole widget with its one colour, and the children then paint over it.
 */
#include "widgets/colored_box.h"

#include <QPainter>

void ColoredBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), color_);
}
