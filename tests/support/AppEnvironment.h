// A Qt application object for the whole of a GoogleTest program: Qt's database drivers are
// plugins, loaded by an application object, and there is one per process. Declared at file
// scope in the test's source:
//   testing::Environment *const gEnvironment =
//       testing::AddGlobalTestEnvironment(new testsupport::AppEnvironment("records_test"));
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace testsupport {

class AppEnvironment : public testing::Environment
{
public:
    // `program` is argv[0]; `applicationName`, when given, is the application's name (where
    // the records go by default); `atEnd` runs once every test is done, before the application
    // object goes (a shared server stopped).
    explicit AppEnvironment(std::string program, QString applicationName = {},
                            std::function<void()> atEnd = {})
        : fName(std::move(program)), fApplicationName(std::move(applicationName)),
          fAtEnd(std::move(atEnd))
    {
    }

    void SetUp() override
    {
        fArgv[0] = fName.data();
        fApplication = std::make_unique<QCoreApplication>(fArgc, fArgv);
        if (!fApplicationName.isEmpty())
            QCoreApplication::setApplicationName(fApplicationName);
    }
    void TearDown() override
    {
        if (fAtEnd)
            fAtEnd();
        fApplication.reset();
    }

private:
    int fArgc = 1;
    std::string fName;
    char *fArgv[2] = {nullptr, nullptr};
    QString fApplicationName;
    std::function<void()> fAtEnd;
    std::unique_ptr<QCoreApplication> fApplication;
};

} // namespace testsupport
