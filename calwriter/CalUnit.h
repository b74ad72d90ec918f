// The board calibration writer: rewrites the calibration tables in the board's flash.
#pragma once

#include "Forms.h"

class TCalForm : public TForm
{
    Q_OBJECT
public:
    TCalForm();
    bool bGoAhead = false;
};
