' A script user's recordings, late-bound by ProgID: the typical headstage recording with several
' channels and the audio monitor (start, wait, fetch, every buffer property, stop), the
' front-panel analog input at a chosen rate, the digital ports, and the streaming errors the way
' a script sees them. The simulated device has a 64-channel headstage in slot 1.
'   cscript //nologo recording.vbs ADDRESS
' Typed arrays (DataSamples) cannot be indexed by every script engine; the script checks their
' type and every other member. cscript does not report script errors under every host, so
' every result is checked here and the last line is printed only when all checks passed.
Option Explicit
Const DISP_E_EXCEPTION = &H80020009
Const VT_ARRAY_OF_I2 = 8194   ' vbArray + vbInteger
Const VT_ARRAY_OF_UI2 = 8210  ' vbArray + unsigned 16-bit
Dim failures : failures = 0

Sub Check(condition, what)
  If Not condition Then
    WScript.Echo "FAILED: " & what
    failures = failures + 1
  End If
End Sub

Sub Succeeded(what)
  If Err.Number <> 0 Then
    WScript.Echo "FAILED: " & what & ": error " & Hex(Err.Number) & " " & Err.Description
    failures = failures + 1
  End If
  Err.Clear
End Sub

Sub FailedWith(what, description, source)
  Check Err.Number = DISP_E_EXCEPTION, what & ": error number " & Hex(Err.Number)
  Check Err.Description = description, what & ": description '" & Err.Description & "'"
  Check Err.Source = source, what & ": source '" & Err.Source & "'"
  Err.Clear
End Sub

' Waits for and fetches buffers until `wanted` have come (or 20 tries of a second each), checks
' the properties every buffer has, and returns how many came per stream in `counts` (a
' dictionary from stream identifier to count). Successive buffers of a stream must follow each
' other: time stamps `samplesPerBuffer` apart, Continued 1.
Function Fetch(streaming, wanted, dataType, arrayType, samplesPerBuffer, counts)
  Dim got, tries, queued, buffer, id, lastStamp
  Set lastStamp = CreateObject("Scripting.Dictionary")
  got = 0 : tries = 0
  Do While got < wanted And tries < 20
    queued = CLng(streaming.WaitForData(1000))  ' unsigned 32-bit: convert before computing
    Succeeded "WaitForData"
    tries = tries + 1
    Do While queued > 0 And got < wanted
      Set buffer = streaming.FetchNextBuffer
      Succeeded "FetchNextBuffer"
      id = CLng(buffer.StreamID)
      Check CLng(buffer.DataType) = dataType, "DataType " & CStr(buffer.DataType)
      Check VarType(buffer.DataSamples) = arrayType, "DataSamples type " & VarType(buffer.DataSamples)
      Check CLng(buffer.DataSize) = 2 * samplesPerBuffer, "DataSize " & CStr(buffer.DataSize)
      If lastStamp.Exists(id) Then
        Check CDbl(buffer.Timestamp) = lastStamp(id) + samplesPerBuffer, "stream " & id & " time stamp " & _
              CStr(buffer.Timestamp) & " after " & lastStamp(id)
        Check buffer.Continued = 1, "stream " & id & " buffer continues the previous one"
        counts(id) = counts(id) + 1
      Else
        counts(id) = 1
      End If
      lastStamp(id) = CDbl(buffer.Timestamp)
      Succeeded "buffer properties"
      Set buffer = Nothing
      got = got + 1
      queued = queued - 1
    Loop
  Loop
  Fetch = got
End Function

Dim address : address = WScript.Arguments(0)
On Error Resume Next
Dim tavro, device, headstage, speaker
Set tavro = CreateObject("tavroapi.Tavro")
Succeeded "CreateObject"
Set device = tavro.OpenNetworkDevice(address)
Succeeded "OpenNetworkDevice"
Set headstage = device.OpenModule("Headstage1")
Succeeded "OpenModule Headstage1"
Set speaker = device.OpenModule("AudioMonitorSpeaker")
Succeeded "OpenModule AudioMonitorSpeaker"

' --- The typical headstage recording -------------------------------------------------------
Dim ai1, ai2, ai33, acquisition, counts, none
Set ai1 = headstage.OpenChannel("ai1")
Set ai2 = headstage.OpenChannel("ai2")
Set ai33 = headstage.OpenChannel("ai33")
Succeeded "OpenChannel"
Set acquisition = tavro.CreateAnalogAcquisition(ai1)
Succeeded "CreateAnalogAcquisition"
acquisition.AddChannel ai2
Succeeded "AddChannel ai2"
acquisition.AddChannel ai33
Succeeded "AddChannel ai33"
acquisition.AddChannel headstage.OpenChannel("ai2")
FailedWith "AddChannel of an added channel", "This channel has already been added to the acquisition", _
           "tavroapi.TavroAnalogAcquisition.1"
Check acquisition.SampleRate = 25000, "headstage sample rate"
Check CLng(acquisition.SampleRateNum) = 25000 And CLng(acquisition.SampleRateDen) = 1, "headstage rate fraction"
acquisition.SampleRate = 1000
Succeeded "SampleRate put on a headstage"
Check acquisition.SampleRate = 25000, "a headstage keeps its rate"
acquisition.ConnectAudioMonitor ai33, speaker.OpenChannel("ao1")
Succeeded "ConnectAudioMonitor"
acquisition.ConnectAudioMonitor speaker.OpenChannel("ao1"), speaker.OpenChannel("ao1")
FailedWith "ConnectAudioMonitor from the speaker", "Source channel must be a Headstage channel", _
           "tavroapi.TavroAnalogAcquisition.1"
speaker.Volume = 0.4
Succeeded "Volume"

Set none = acquisition.FetchNextBuffer
FailedWith "FetchNextBuffer before any data", "No buffers are acquired at the time of calling FetchNextBuffer", _
           "tavroapi.TavroAnalogAcquisition.1"
Check CLng(acquisition.WaitForData(0)) = 0, "WaitForData(0) before the start"
Succeeded "WaitForData(0)"
acquisition.Start
Succeeded "Start"
acquisition.Start
FailedWith "Start twice", "The acquisition is already running", "tavroapi.TavroAnalogAcquisition.1"
acquisition.AddChannel headstage.OpenChannel("ai3")
FailedWith "AddChannel while running", "Channels can not be added to an acquisition that is running", _
           "tavroapi.TavroAnalogAcquisition.1"
acquisition.PacketsLost = 0
Succeeded "PacketsLost = 0"
Set counts = CreateObject("Scripting.Dictionary")
Check Fetch(acquisition, 9, 2, VT_ARRAY_OF_I2, 744, counts) = 9, "nine headstage buffers"
Check counts.Exists(320) And counts.Exists(322) And counts.Exists(383), "buffers of ai1, ai2 and ai33"
Check counts.Count = 3, "buffers of the three channels only"
Check CLng(acquisition.BuffersAcquired) >= 0, "BuffersAcquired"
Succeeded "BuffersAcquired"
acquisition.Stop
Succeeded "Stop"
acquisition.Stop
FailedWith "Stop twice", "The acquisition is not running", "tavroapi.TavroAnalogAcquisition.1"
Check CStr(acquisition.PacketsLost) = "0", "no packets lost: " & CStr(acquisition.PacketsLost)
Succeeded "PacketsLost"
' The channel stays claimed while the acquisition lives; released, it can be acquired again.
Set none = tavro.CreateAnalogAcquisition(ai2)
FailedWith "a second acquisition of a claimed channel", "This channel is already in use by a different streaming operation", _
           "tavroapi.Tavro.1"
Set acquisition = Nothing
Set acquisition = tavro.CreateAnalogAcquisition(ai2)
Succeeded "the channel is free again once the acquisition is released"
Set acquisition = Nothing

' --- The front-panel analog input at a chosen rate ----------------------------------------
Dim panel
Set panel = tavro.CreateAnalogAcquisition(device.OpenModule("PanelAnalogInput").OpenChannel("ai1-ai32"))
Succeeded "CreateAnalogAcquisition ai1-ai32"
panel.SampleRate = 44100
Succeeded "SampleRate = 44100"
Check CLng(panel.SampleRateNum) = 40000000 And CLng(panel.SampleRateDen) = 907, "44100 Hz is 40 MHz / 907"
Check Abs(panel.SampleRate - 44101.43329658214) < 0.000001, "panel sample rate " & panel.SampleRate
panel.SampleRate = 10000
Succeeded "SampleRate = 10000"
Check CLng(panel.SampleRateNum) = 10000 And CLng(panel.SampleRateDen) = 1, "10000 Hz exactly"
panel.AddChannel headstage.OpenChannel("ai5")
FailedWith "AddChannel on the front panel", "Only one channel is supported on this device", _
           "tavroapi.TavroAnalogAcquisition.1"
panel.ConnectAudioMonitor headstage.OpenChannel("ai5"), speaker.OpenChannel("ao1")
FailedWith "audio monitor on the front panel", "Audio monitoring is not supported for front panel analog input", _
           "tavroapi.TavroAnalogAcquisition.1"
panel.Start
Succeeded "panel Start"
panel.SampleRate = 20000
FailedWith "rate while running", "Sample rate cannot be updated while acquisition is running", _
           "tavroapi.TavroAnalogAcquisition.1"
Set counts = CreateObject("Scripting.Dictionary")
Check Fetch(panel, 4, 2, VT_ARRAY_OF_I2, 736, counts) = 4, "four front-panel buffers"
Check counts.Exists(6400) And counts.Count = 1, "front-panel buffers carry stream 6400"
panel.Stop
Succeeded "panel Stop"
Set panel = Nothing

' --- The digital ports ---------------------------------------------------------------------
Dim dio, digital
Set dio = device.OpenModule("PanelDigitalIO")
Set digital = tavro.CreateDigitalInputStreaming(dio.OpenChannel("port2"))
Succeeded "CreateDigitalInputStreaming port2"
digital.AddChannel dio.OpenChannel("port6")
Succeeded "AddChannel port6"
digital.AddChannel ai1
FailedWith "a headstage channel in a digital streaming", "Channels of PanelDigitalIO are supported only", _
           "tavroapi.TavroDigitalInputStreaming.1"
digital.SampleRate = 1000
Succeeded "digital SampleRate put"
Check digital.SampleRate = 25000, "digital sample rate stays 25000"
digital.Start
Succeeded "digital Start"
Set counts = CreateObject("Scripting.Dictionary")
Check Fetch(digital, 6, 18, VT_ARRAY_OF_UI2, 744, counts) = 6, "six digital buffers"
Check counts.Exists(6433) And counts.Exists(6437) And counts.Count = 2, "buffers of port2 and port6 only"
digital.Stop
Succeeded "digital Stop"
digital.Stop
FailedWith "digital Stop twice", "The streaming is not running", "tavroapi.TavroDigitalInputStreaming.1"
Set digital = Nothing

If failures = 0 Then
  WScript.Echo "recording: all checks passed"
  WScript.Quit 0
End If
WScript.Echo failures & " checks failed"
WScript.Quit 1
