#pragma once
#include "low/below.h"
