// A JScript user's walk through one device, late-bound by ProgID: open it twice by two
// spellings of its address, list and open its modules and channels, read serial numbers, set
// the speaker volume, and catch the errors the way JScript sees them (number, description).
//   cscript //nologo device_tour.js ADDRESS OTHER-SPELLING-OF-ADDRESS
// The simulated device has serial 0xbeef, a 64-channel headstage in slot 1 (serial 0x0102) and a
// microcontroller headstage in slot 3 (serial 0x0c03).
// cscript does not report script errors under every host, so every result is checked here and
// the last line is printed only when all checks passed.
// JScript error numbers are signed 32-bit. The component fails with DISP_E_EXCEPTION and an
// error description; Wine's JScript engine reports such an error as E_FAIL with that description.
var DISP_E_EXCEPTION = 0x80020009 - 0x100000000;
var E_FAIL = 0x80004005 - 0x100000000;
var failures = 0;

function check(condition, what) {
  if (!condition) {
    WScript.Echo("FAILED: " + what);
    failures++;
  }
}

// Runs `call`; returns its result, or reports the error and returns null.
function succeeds(what, call) {
  try {
    return call();
  } catch (e) {
    WScript.Echo("FAILED: " + what + ": error " + (e.number >>> 0).toString(16) + " " + e.description);
    failures++;
    return null;
  }
}

// Runs `call` and checks that it fails with the component's error and this description.
function failsWith(what, description, call) {
  try {
    call();
    WScript.Echo("FAILED: " + what + " did not fail");
    failures++;
  } catch (e) {
    check(e.number === DISP_E_EXCEPTION || e.number === E_FAIL, what + ": error number " + (e.number >>> 0).toString(16));
    check(e.description === description, what + ": description '" + e.description + "'");
  }
}

var address = WScript.Arguments(0);
var otherSpelling = WScript.Arguments(1);

var tavro = succeeds("new ActiveXObject(\"tavroapi.Tavro\")", function () {
  return new ActiveXObject("tavroapi.Tavro");
});
var device = succeeds("OpenNetworkDevice " + address, function () { return tavro.OpenNetworkDevice(address); });
var again = succeeds("OpenNetworkDevice " + otherSpelling, function () {
  return tavro.OpenNetworkDevice(otherSpelling);
});
check(again === device, "both spellings of the address give the same device object");
again = null;

// The device: its module and channel lists are typed arrays, which this script engine can take
// but not look into (not even with typeof); its serial number is four hexadecimal digits.
succeeds("InstalledModules", function () { return device.InstalledModules; });
succeeds("device Channels", function () { return device.Channels; });
check(device.SerialNumber === "beef", "device serial number '" + device.SerialNumber + "'");

// Headstages: serial numbers and channel identifiers (JScript reads them as numbers).
var headstage = succeeds("OpenModule Headstage1", function () { return device.OpenModule("Headstage1"); });
check(headstage.SerialNumber === "0102", "Headstage1 serial number '" + headstage.SerialNumber + "'");
check(headstage.OpenChannel("ai1").ID == 320, "Headstage1 ai1 ID " + headstage.OpenChannel("ai1").ID);
check(headstage.OpenChannel("ai34").ID == 321, "Headstage1 ai34 ID");
var mcu = succeeds("OpenModule Headstage3", function () { return device.OpenModule("Headstage3"); });
check(mcu.SerialNumber === "0c03", "Headstage3 serial number '" + mcu.SerialNumber + "'");
check(mcu.OpenChannel("ai1").ID == 1280, "Headstage3 ai1 ID");

// The front-panel blocks and the speaker.
var panel = succeeds("OpenModule PanelAnalogInput", function () { return device.OpenModule("PanelAnalogInput"); });
check(panel.OpenChannel("ai1-ai32").ID == 6400, "ai1-ai32 ID");
check(panel.SerialNumber === "", "PanelAnalogInput serial number is empty");
var digital = succeeds("OpenModule PanelDigitalIO", function () { return device.OpenModule("PanelDigitalIO"); });
check(digital.OpenChannel("port1").ID == 6432, "port1 ID");
var speaker = succeeds("OpenModule AudioMonitorSpeaker", function () {
  return device.OpenModule("AudioMonitorSpeaker");
});
check(speaker.Volume === 0, "a fresh session's volume is 0: " + speaker.Volume);
succeeds("Volume = 0.25", function () { speaker.Volume = 0.25; });
var speaker2 = device.OpenModule("AudioMonitorSpeaker");
check(speaker2.Volume === 0.25, "a second speaker object reads the device's volume: " + speaker2.Volume);

// Errors, as JScript sees them.
failsWith("device OpenChannel", "There are no channels on the base Tavro device. Please open its modules.",
          function () { device.OpenChannel("ai1"); });
failsWith("headstage OpenChannel AI1", "Invalid channel name", function () { headstage.OpenChannel("AI1"); });
failsWith("OpenModule headstage1", "Invalid module name", function () { device.OpenModule("headstage1"); });
failsWith("OpenModule Headstage0", "Invalid headstage number", function () { device.OpenModule("Headstage0"); });
failsWith("mcu OpenModule", "There are no sub-modules on a Headstage-MCU", function () { mcu.OpenModule("x"); });
failsWith("Volume = -0.1", "Invalid speaker volume (must be between 0.0 and 1.0)",
          function () { speaker.Volume = -0.1; });
check(speaker.Volume === 0.25, "a refused volume leaves the volume as it was");
failsWith("CreateAnalogAcquisition with a digital port",
          "Analog acquisition can not be created with this type of channel",
          function () { tavro.CreateAnalogAcquisition(digital.OpenChannel("port1")); });
failsWith("CreateDigitalInputStreaming with a headstage channel",
          "Digital input streaming can not be created with this type of channel",
          function () { tavro.CreateDigitalInputStreaming(headstage.OpenChannel("ai2")); });

if (failures === 0) {
  WScript.Echo("device tour: all checks passed");
  WScript.Quit(0);
}
WScript.Echo(failures + " checks failed");
WScript.Quit(1);
