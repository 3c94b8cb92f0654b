' Records two channels of the headstage in slot 1 of a Tavro device for about a second, listens to
' one of them on the speaker, and prints what arrived.
'
'   cscript //nologo recording.vbs [host name or IPv4 address of the device]
'
' The component must be registered first (regsvr32 tavroapi.dll).
Option Explicit

' Every call below is followed by Check, which stops the script with the component's message
' if the call failed. (Errors are caught here rather than left to the script host, so that the
' script always ends with a clear exit code: 0 for success, 1 for a failure.)
On Error Resume Next
Sub Check(what)
  If Err.Number <> 0 Then
    WScript.Echo what & " failed: " & Err.Description & " (" & Err.Source & ", " & Hex(Err.Number) & ")"
    WScript.Quit 1
  End If
End Sub

Dim address : address = "127.0.0.1"
If WScript.Arguments.Count > 0 Then address = WScript.Arguments(0)

' 1. The root object, and the device by its network name. Opening the same device again, even
'    by another name for the same address, returns the same device object.
Dim tavro, device
Set tavro = CreateObject("tavroapi.Tavro")
Check "CreateObject"
Set device = tavro.OpenNetworkDevice(address)
Check "OpenNetworkDevice " & address
WScript.Echo "device " & address & ", serial number " & device.SerialNumber

' 2. A module by name ("Headstage1" to "Headstage10", "PanelAnalogInput", "PanelDigitalIO",
'    "AudioMonitorSpeaker"), and channels by name ("ai1" to "ai64" on a 64-channel headstage).
'    A channel's ID is also the stream identifier its buffers carry.
Dim headstage, ai1, ai2
Set headstage = device.OpenModule("Headstage1")
Check "OpenModule Headstage1"
WScript.Echo "Headstage1, serial number " & headstage.SerialNumber
Set ai1 = headstage.OpenChannel("ai1")
Check "OpenChannel ai1"
Set ai2 = headstage.OpenChannel("ai2")
Check "OpenChannel ai2"

' 3. An acquisition from a first channel; more channels are added before it starts.
Dim acquisition
Set acquisition = tavro.CreateAnalogAcquisition(ai1)
Check "CreateAnalogAcquisition"
acquisition.AddChannel ai2
Check "AddChannel ai2"
WScript.Echo "sample rate " & acquisition.SampleRate & " Hz"

' 4. Listen to ai2 on the speaker at half volume.
Dim speaker
Set speaker = device.OpenModule("AudioMonitorSpeaker")
Check "OpenModule AudioMonitorSpeaker"
acquisition.ConnectAudioMonitor ai2, speaker.OpenChannel("ao1")
Check "ConnectAudioMonitor"
speaker.Volume = 0.5
Check "Volume"

' 5. Start, then wait for buffers and fetch them one at a time. Each buffer belongs to one
'    channel (StreamID = the channel's ID); Timestamp counts the samples of its stream since
'    the start; Continued is 1 when no buffer of that stream was lost in between.
acquisition.Start
Check "Start"
Dim buffers, samples, started, buffer, data
buffers = 0 : samples = 0
started = Timer
Do While Timer - started < 1 And buffers < 100
  ' WaitForData returns the number of buffers waiting, as an unsigned number: CLng converts it.
  If CLng(acquisition.WaitForData(1000)) > 0 Then
    Set buffer = acquisition.FetchNextBuffer
    Check "FetchNextBuffer"
    If buffers < 4 Then
      WScript.Echo "buffer: stream " & CStr(buffer.StreamID) & ", time stamp " & CStr(buffer.Timestamp) & _
                   ", " & CStr(buffer.DataSize) & " bytes, continued " & buffer.Continued
    End If
    ' DataSamples is an array of 16-bit integers (the first sample at index 0).
    data = buffer.DataSamples
    Check "DataSamples"
    samples = samples + CLng(buffer.DataSize) \ 2
    buffers = buffers + 1
    Set buffer = Nothing   ' releasing a buffer gives it back for receiving
  End If
  Check "WaitForData"
Loop

' 6. Stop, and see whether any datagram was lost on the way.
acquisition.Stop
Check "Stop"
WScript.Echo buffers & " buffers, " & samples & " samples, " & CStr(acquisition.PacketsLost) & " packets lost"
If buffers = 0 Then
  WScript.Echo "no data arrived"
  WScript.Quit 1
End If
WScript.Echo "recording finished"
WScript.Quit 0
