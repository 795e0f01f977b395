#pragma once

// The value records every part of the application exchanges.
#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "model/SharedChatModels.h"
#include "model/TeamModels.h"
#include "model/TurnModels.h"
