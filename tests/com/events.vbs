' DES's Progress event in a script handler. Needs a script host that can sink events (Windows
' Script Host on Windows; Wine's cscript cannot, WScript.CreateObject with a prefix fails with
' error 445 there, so the automated runs check events from the native client instead):
'   cscript //nologo events.vbs
' Prints "events.vbs: N passed, M failed".
Option Explicit
Dim passed, failed, events, last, des, cipher, plain, key
passed = 0
failed = 0
events = 0
last = -1

Sub Check(ok, what)
  If ok Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAILED: " & what
  End If
End Sub

Sub des_Progress(Percent)
  events = events + 1
  last = Percent
End Sub

Set des = WScript.CreateObject("varnok.DES", "des_")
plain = String(388, "x")
key = "secret"
cipher = des.EncodeString(plain, key)
Check events > 1 And last = 100, "EncodeString raises Progress, ending with 100"
events = 0
Check des.decodeString(cipher, key) = plain And events > 1 And last = 100, "decodeString raises Progress"
WScript.Echo "events.vbs: " & passed & " passed, " & failed & " failed"
