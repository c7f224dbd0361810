// The C++ interface of libvarnok: the seven classes, the values they take and give, the late-bound
// object that calls any class by name, its events, and the entry points of the automation server.
// This header and the headers it includes are the installed set; the library exports nothing else.
#pragma once

#include "des/DES.h"
#include "encodings/Base64.h"
#include "encodings/UTF8.h"
#include "frame/ClassTable.h"
#include "frame/Exports.h"
#include "frame/LateBound.h"
#include "frame/MemberText.h"
#include "frame/Objects.h"
#include "http/HttpDownload.h"
#include "http/HttpRequest.h"
#include "platform/AutomationError.h"
#include "platform/ByteArray.h"
#include "platform/CodePage.h"
#include "platform/Convert.h"
#include "platform/CreateObject.h"
#include "platform/DateFormat.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Variant.h"
#include "settings/INIUtil.h"
#include "settings/LogTools.h"
