<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>fd::store</name>
    <message numerus="yes">
        <source>The secret %1 is too long for the Windows Credential Manager: %n bytes, at most %2</source>
        <extracomment>%1 is the secret&apos;s name; %n its size in bytes.</extracomment>
        <translation>
            <numerusform>The secret %1 is too long for the Windows Credential Manager: %n byte, at most %2</numerusform>
            <numerusform>The secret %1 is too long for the Windows Credential Manager: %n bytes, at most %2</numerusform>
        </translation>
    </message>
</context>
</TS>
