#pragma once

#include <QDialog>

// The about box: product name, version, author and a mail link.
class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);
};

extern TForm4* Form4;
