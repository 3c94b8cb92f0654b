' Creates the root object by its ProgID and makes one late-bound call, which needs the type
' library registered for the script host's platform. Exits with 0 and prints "root object
' created" only when both work; for the side-by-side registration test, which runs it through the
' script host of either bitness.
On Error Resume Next
Dim root, devices
Set root = CreateObject("tavroapi.Tavro")
If Err.Number <> 0 Then
  WScript.Echo "CreateObject tavroapi.Tavro failed: error " & Hex(Err.Number)
  WScript.Quit 1
End If
devices = root.InstalledDevices
If Err.Number <> 0 Then
  WScript.Echo "InstalledDevices failed: error " & Hex(Err.Number) & " " & Err.Description
  WScript.Quit 2
End If
WScript.Echo "root object created"
WScript.Quit 0
