// SetupDiSetDevicePropertyW, in setupapi.dll and mingw-w64's import library since Windows Vista,
// but not in its header: how the tests give a registered device a property of the unified model
// (a problem code, a bus-reported description). Windows only.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_SETUPAPI_SET_PROPERTY_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_SETUPAPI_SET_PROPERTY_H_

#include <windows.h>  // first: the other Windows headers build on it

#include <devpropdef.h>
#include <setupapi.h>

extern "C" WINSETUPAPI BOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                                             const DEVPROPKEY* key,
                                                             DEVPROPTYPE type, const BYTE* buffer,
                                                             DWORD size, DWORD flags);

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_SETUPAPI_SET_PROPERTY_H_
