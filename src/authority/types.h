#pragma once
// The records of the authority engine in one include: enumerations, errors, the environment
// configuration, packs and policies, requests and facts.

#include "authority/config.h"
#include "authority/duration.h"
#include "authority/enums.h"
#include "authority/error.h"
#include "authority/fact.h"
#include "authority/pack.h"
#include "authority/request.h"
#include "authority/timestamp.h"
