// Whole-process tests of the console (placeholder, filled below).
#include "tests/support/run.h"

#include <gtest/gtest.h>
