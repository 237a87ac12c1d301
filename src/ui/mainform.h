#pragma once

#include <QWidget>

// The main window: the "General" page with the upload list and the "Setup" page with the settings.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

public slots:
    void FormCreate();
};

extern TForm1* Form1;
