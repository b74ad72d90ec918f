#include "Routing.h"

#include <gtest/gtest.h>
