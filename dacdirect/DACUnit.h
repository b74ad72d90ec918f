// DAC Direct: sixteen sliders that drive the board's DAC channels.
#pragma once

#include "Forms.h"

class TDACForm : public TForm
{
    Q_OBJECT
public:
    TDACForm();
    bool bGoAhead = false;
};
