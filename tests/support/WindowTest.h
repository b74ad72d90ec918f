// The base of every window test class: Qt Test runs the slots below around each test of the
// class derived from it, as if the derived class declared them.
#pragma once

#include <QObject>

#include <functional>

class WindowTest : public QObject
{
    Q_OBJECT

public:
    // `start` runs before each test (e.g. StartAsTheProgramDoes); none by default.
    explicit WindowTest(std::function<void()> start = {});

private slots:
    void init();
    // Each test's windows go with it (ExpectNoWindowLeft).
    void cleanup();

private:
    std::function<void()> fStart;
};
