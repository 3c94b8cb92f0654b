' A late-bound script client of tavroapi: creates the root object by ProgID and calls members
' by name. The script checks every result itself and prints its last line only if all passed.
Option Explicit
Dim failures, root, speaker, digital
failures = 0

Sub Check(condition, what)
  If Not condition Then
    WScript.Echo "FAILED: " & what & " (error " & Hex(Err.Number) & ")"
    failures = failures + 1
  End If
End Sub

On Error Resume Next
Set root = CreateObject("tavroapi.Tavro")
Check Err.Number = 0, "CreateObject tavroapi.Tavro: " & Err.Description
Err.Clear
Check IsObject(root), "root is an object"

Dim devices
devices = root.InstalledDevices
Check Err.Number = 0, "InstalledDevices: " & Err.Description
Err.Clear
Check VarType(devices) = (8192 + 8), "InstalledDevices is an array of strings"

Dim device
Set device = root.OpenDevice("tavro1")
Check Err.Number <> 0, "OpenDevice fails"
Err.Clear

Set speaker = CreateObject("tavroapi.TavroSpeaker")
Check Err.Number = 0, "CreateObject tavroapi.TavroSpeaker: " & Err.Description
Err.Clear
Check speaker.SerialNumber = "", "speaker serial number is empty"
Check Err.Number = 0, "SerialNumber: " & Err.Description
Err.Clear
Dim subModule
Set subModule = speaker.OpenModule("Headstage1")
Check Err.Number <> 0, "speaker OpenModule fails"
Check Err.Description = "There are no submodules on AudioMonitorSpeaker", "speaker OpenModule message: " & Err.Description
Check Err.Source = "tavroapi.TavroSpeaker.1", "speaker OpenModule source: " & Err.Source
Err.Clear

Set digital = CreateObject("tavroapi.TavroDigitalInputStreaming")
Check Err.Number = 0, "CreateObject tavroapi.TavroDigitalInputStreaming: " & Err.Description
Err.Clear
digital.SampleRate = 1000
Check digital.SampleRate = 25000, "digital sample rate stays 25000"
Check CLng(digital.SampleRateNum) = 25000, "digital SampleRateNum"
Check CLng(digital.SampleRateDen) = 1, "digital SampleRateDen"
Check Err.Number = 0, "digital rates: " & Err.Description
Err.Clear

If failures = 0 Then
  WScript.Echo "late binding: all checks passed"
  WScript.Quit 0
End If
WScript.Echo failures & " checks failed"
WScript.Quit 1
