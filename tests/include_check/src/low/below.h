#pragma once
// A floor below that reaches up: the include check must refuse it.
#include "high/above.h"
