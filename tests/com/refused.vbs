' After varnok.dll is unregistered, creating one of its classes must fail with error 429:
'   cscript //nologo refused.vbs
' Prints "refused.vbs: N passed, M failed".
Option Explicit
Dim passed, failed, progId, object
passed = 0
failed = 0
For Each progId In Array("varnok.Base64", "varnok.DES", "varnok.HttpRequest", "varnok.HttpDownload", _
                         "varnok.INIUtil", "varnok.UTF8", "varnok.LogTools")
  On Error Resume Next
  Set object = CreateObject(progId)
  If Err.Number = 429 Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAILED: " & progId & " gave error " & Err.Number
  End If
  Err.Clear
  On Error GoTo 0
Next
WScript.Echo "refused.vbs: " & passed & " passed, " & failed & " failed"
