#include "Routing.h"
