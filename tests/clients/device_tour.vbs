' A script user's walk through one device, late-bound by ProgID: open it twice by two spellings
' of its address, list and open its modules and channels, read serial numbers, set the speaker
' volume, and see the errors the way a script sees them (Err.Number, Description, Source).
'   cscript //nologo device_tour.vbs ADDRESS OTHER-SPELLING-OF-ADDRESS
' The simulated device has serial 0xbeef, a 64-channel headstage in slot 1 (serial 0x0102) and a
' microcontroller headstage in slot 3 (serial 0x0c03).
' cscript does not report script errors under every host, so every result is checked here and
' the last line is printed only when all checks passed.
Option Explicit
Const DISP_E_EXCEPTION = &H80020009
Const VT_ARRAY_OF_STRINGS = 8200  ' vbArray + vbString
Dim failures : failures = 0

Sub Check(condition, what)
  If Not condition Then
    WScript.Echo "FAILED: " & what
    failures = failures + 1
  End If
End Sub

' Checks that the last call succeeded and clears the error state.
Sub Succeeded(what)
  If Err.Number <> 0 Then
    WScript.Echo "FAILED: " & what & ": error " & Hex(Err.Number) & " " & Err.Description
    failures = failures + 1
  End If
  Err.Clear
End Sub

' Checks that the last call failed as the component reports its errors, and clears it.
Sub FailedWith(what, description, source)
  Check Err.Number = DISP_E_EXCEPTION, what & ": error number " & Hex(Err.Number)
  Check Err.Description = description, what & ": description '" & Err.Description & "'"
  Check Err.Source = source, what & ": source '" & Err.Source & "'"
  Err.Clear
End Sub

Dim address, otherSpelling
address = WScript.Arguments(0)
otherSpelling = WScript.Arguments(1)

On Error Resume Next
Dim tavro, device, again
Set tavro = CreateObject("tavroapi.Tavro")
Succeeded "CreateObject(""tavroapi.Tavro"")"
Set device = tavro.OpenNetworkDevice(address)
Succeeded "OpenNetworkDevice " & address
Set again = tavro.OpenNetworkDevice(otherSpelling)
Succeeded "OpenNetworkDevice " & otherSpelling
Check again Is device, "both spellings of the address give the same device object"
Set again = Nothing

' The device: its module list is an array of strings (which this script engine cannot index),
' it has no channels of its own, and a serial number of four hexadecimal digits.
Check VarType(device.InstalledModules) = VT_ARRAY_OF_STRINGS, "InstalledModules is an array of strings"
Succeeded "InstalledModules"
Check VarType(device.Channels) = VT_ARRAY_OF_STRINGS, "device Channels is an array of strings"
Succeeded "device Channels"
Check device.SerialNumber = "beef", "device serial number '" & device.SerialNumber & "'"
Succeeded "device SerialNumber"

' Headstages: serial numbers, and channel identifiers (unsigned 16-bit: convert with CLng).
Dim headstage, mcu, channel
Set headstage = device.OpenModule("Headstage1")
Succeeded "OpenModule Headstage1"
Check headstage.SerialNumber = "0102", "Headstage1 serial number '" & headstage.SerialNumber & "'"
Check VarType(headstage.Channels) = VT_ARRAY_OF_STRINGS, "Headstage1 Channels is an array of strings"
Set channel = headstage.OpenChannel("ai1")
Succeeded "Headstage1 OpenChannel ai1"
Check VarType(channel.ID) = vbInteger Or VarType(channel.ID) = 18, "channel ID is a 16-bit number"
Check CLng(channel.ID) = 320, "Headstage1 ai1 ID " & CStr(channel.ID)
Set channel = headstage.OpenChannel("ai64")
Check CLng(channel.ID) = 381, "Headstage1 ai64 ID " & CStr(channel.ID)
Succeeded "Headstage1 ai64"
Set mcu = device.OpenModule("Headstage3")
Succeeded "OpenModule Headstage3"
Check mcu.SerialNumber = "0c03", "Headstage3 serial number '" & mcu.SerialNumber & "'"
Set channel = mcu.OpenChannel("ai640")
Check CLng(channel.ID) = 1280 + 639, "Headstage3 ai640 ID " & CStr(channel.ID)
Succeeded "Headstage3 ai640"

' The front-panel blocks and the speaker.
Dim panel, digital, speaker, speaker2
Set panel = device.OpenModule("PanelAnalogInput")
Succeeded "OpenModule PanelAnalogInput"
Check panel.SerialNumber = "", "PanelAnalogInput serial number is empty"
Check CLng(panel.OpenChannel("ai1-ai32").ID) = 6400, "ai1-ai32 ID"
Succeeded "PanelAnalogInput ai1-ai32"
Set digital = device.OpenModule("PanelDigitalIO")
Succeeded "OpenModule PanelDigitalIO"
Check CLng(digital.OpenChannel("port6").ID) = 6437, "port6 ID"
Succeeded "PanelDigitalIO port6"
Set speaker = device.OpenModule("AudioMonitorSpeaker")
Succeeded "OpenModule AudioMonitorSpeaker"
Check CLng(speaker.OpenChannel("ao1").ID) = 0, "ao1 ID"
Succeeded "speaker ao1"
Check speaker.Volume = 0, "a fresh session's volume is 0"
speaker.Volume = 0.555
Succeeded "Volume = 0.555"
Set speaker2 = device.OpenModule("AudioMonitorSpeaker")
Check speaker2.Volume = 0.56, "a second speaker object reads the device's volume: " & speaker2.Volume
Succeeded "second speaker Volume"

' Errors, as the script sees them. A failed Set leaves the variable as it was, so clear it first.
Set channel = Nothing
Set channel = device.OpenChannel("ai1")
FailedWith "device OpenChannel", "There are no channels on the base Tavro device. Please open its modules.", _
           "tavroapi.TavroDevice.1"
Check channel Is Nothing, "a failed OpenChannel leaves nothing"
Set channel = headstage.OpenChannel("ai65")
FailedWith "Headstage1 OpenChannel ai65", "Invalid channel name", "tavroapi.TavroModule.1"
Set channel = Nothing
Dim missing
Set missing = device.OpenModule("Headstage2")
FailedWith "OpenModule of an empty slot", "The requested headstage is not ready", "tavroapi.TavroDevice.1"
Set missing = device.OpenModule("Headstage11")
FailedWith "OpenModule Headstage11", "Invalid headstage number", "tavroapi.TavroDevice.1"
Set missing = device.OpenModule("PanelAnalogOutput")
FailedWith "OpenModule PanelAnalogOutput", "Invalid module name", "tavroapi.TavroDevice.1"
Set missing = headstage.OpenModule("Headstage1")
FailedWith "headstage OpenModule", "There are no sub-modules on a Headstage-64", "tavroapi.TavroModule.1"
Set missing = speaker.OpenModule("Headstage1")
FailedWith "speaker OpenModule", "There are no submodules on AudioMonitorSpeaker", "tavroapi.TavroSpeaker.1"
speaker.Volume = 1.5
FailedWith "Volume = 1.5", "Invalid speaker volume (must be between 0.0 and 1.0)", "tavroapi.TavroSpeaker.1"
Check speaker.Volume = 0.56, "a refused volume leaves the volume as it was"
Succeeded "Volume after refusal"

Dim acquisition
Set acquisition = tavro.CreateAnalogAcquisition(speaker.OpenChannel("ao1"))
FailedWith "CreateAnalogAcquisition with the speaker channel", _
           "Analog acquisition can not be created with this type of channel", "tavroapi.Tavro.1"
Set acquisition = tavro.CreateDigitalInputStreaming(headstage.OpenChannel("ai1"))
FailedWith "CreateDigitalInputStreaming with a headstage channel", _
           "Digital input streaming can not be created with this type of channel", "tavroapi.Tavro.1"
Set acquisition = tavro.CreateAnalogAcquisition(Nothing)
FailedWith "CreateAnalogAcquisition with Nothing", "Invalid first channel", "tavroapi.Tavro.1"

Set again = tavro.OpenNetworkDevice("no-such-host.invalid")
Check Err.Number = DISP_E_EXCEPTION, "an unresolvable name fails: " & Hex(Err.Number)
Check Len(Err.Description) > 0, "an unresolvable name has a description"
Check Err.Source = "tavroapi.Tavro.1", "an unresolvable name names the root object: " & Err.Source
Err.Clear

Set again = tavro.OpenDevice("tavro1")
Check Err.Number <> 0, "OpenDevice always fails"
Err.Clear

If failures = 0 Then
  WScript.Echo "device tour: all checks passed"
  WScript.Quit 0
End If
WScript.Echo failures & " checks failed"
WScript.Quit 1
