/*
 * Turns on batched layout and exposes the view's delayed layout for immediate use.
 */
#include "screens/server_list_view.h"

ServerListView::ServerListView(QWidget *parent)
    : QListView(parent)
{
    setLayoutMode(QListView::Batched);
    setBatchSize(kBatchSize);
}

void ServerListView::layOutNow()
{
    executeDelayedItemsLayout();
}
