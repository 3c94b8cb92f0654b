#pragma once
// The resource numbers of the registry scripts embedded in tavroapi.dll: the module's own script
// (its AppID) and one per class. Shared by the resource script tavroapi.rc, the registration and
// the class table; macros, because the resource compiler reads them too.
#define IDR_MODULE_SCRIPT 101
#define IDR_TAVRO_SCRIPT 102
#define IDR_TAVRO_DEVICE_SCRIPT 103
#define IDR_TAVRO_CHANNEL_SCRIPT 104
#define IDR_TAVRO_ANALOG_ACQUISITION_SCRIPT 105
#define IDR_TAVRO_DIGITAL_INPUT_STREAMING_SCRIPT 107
#define IDR_TAVRO_DATA_BUFFER_SCRIPT 109
#define IDR_TAVRO_MODULE_SCRIPT 112
#define IDR_TAVRO_SPEAKER_SCRIPT 113
#define IDR_TAVRO_PANEL_ANALOG_INPUT_SCRIPT 114
