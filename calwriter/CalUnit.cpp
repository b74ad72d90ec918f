#include "CalUnit.h"

using namespace Qt::Literals::StringLiterals;

TCalForm::TCalForm()
{
    setWindowTitle(u"CalForm"_s);
}
