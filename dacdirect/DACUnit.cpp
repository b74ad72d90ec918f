#include "DACUnit.h"

using namespace Qt::Literals::StringLiterals;

TDACForm::TDACForm()
{
    setWindowTitle(u"Harlune Family Sample Program"_s);
}
