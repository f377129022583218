#pragma once
// The WebView2 SDK header, with what MinGW needs around it.
#include <windows.h>
#include <objbase.h>

#ifndef DECLSPEC_XFGVIRT
#define DECLSPEC_XFGVIRT(base, func)
#endif
#include <WebView2.h>
