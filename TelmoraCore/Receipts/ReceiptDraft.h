#pragma once

#include "TelmoraCore/Backend/JSONValue.h"

#include <QString>

// A form text for a JSON body: trimmed of white space and line breaks at both ends; null when
// nothing is left, so an emptied field clears its column instead of storing "".
JSONValue trimmedOrNull(const QString& text);
