#pragma once
// Everything of the game the plug-in may use.

#include "RE/Events.h"
#include "RE/Forms.h"
#include "RE/Papyrus.h"
#include "RE/References.h"
