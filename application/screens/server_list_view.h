#pragma once
// The home screen's server list view: rows of differing heights, laid out in
// batches, so a search over a long list draws its first rows at once and lays
// out the rest between events instead of in one long stall.

#include <QListView>

class ServerListView : public QListView {
    Q_OBJECT
public:
    // Rows laid out per batch: the first batch fills the view many times over.
    static constexpr int kBatchSize = 500;

    explicit ServerListView(QWidget *parent = nullptr);

    // Lays out the first batch of rows now if a layout is due, so the frame
    // being drawn shows the new rows.
    void layOutNow();
};
