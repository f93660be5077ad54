<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bg_BG">
<context>
    <name>TAPP</name>
    <message>
        <source>App</source>
        <extracomment>The operator window&apos;s title, shown as it is in every language.</extracomment>
        <translation>App</translation>
    </message>
    <message>
        <source>Port</source>
        <extracomment>The port field&apos;s text until the ports are listed.</extracomment>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Open</source>
        <extracomment>The toggle&apos;s caption while the link is closed, shown as it is in every language.</extracomment>
        <translation>Open</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Рестарт</translation>
    </message>
    <message>
        <source>Number</source>
        <translation>Номер</translation>
    </message>
    <message>
        <source>Turnover</source>
        <translation>Оборот</translation>
    </message>
    <message>
        <source>Last sent</source>
        <extracomment>The heading of the number of the last document sent to the monitoring server.</extracomment>
        <translation>Последно изпратен</translation>
    </message>
    <message>
        <source>StaticText4</source>
        <extracomment>The name of a text that nothing writes, shown as it is in every language.</extracomment>
        <translation>StaticText4</translation>
    </message>
    <message>
        <source>Opens or closes the link to the device on the chosen port</source>
        <translation>Отваря или затваря връзката с устройството по избрания порт</translation>
    </message>
    <message>
        <source>Shows whether the device is set to the monitoring server</source>
        <translation>Показва дали устройството е настроено към сървъра за наблюдение</translation>
    </message>
    <message>
        <source>Restarts the service part of the device and opens the link again</source>
        <translation>Рестартира сервизната част на устройството и отваря връзката отново</translation>
    </message>
    <message>
        <source>Close</source>
        <extracomment>The toggle&apos;s caption while the link is open, shown as it is in every language.</extracomment>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>TDataModule2</name>
    <message>
        <source>The database is not connected</source>
        <translation>Няма връзка с базата данни</translation>
    </message>
    <message>
        <source>Database: no such column: %1.%2</source>
        <translation>База данни: няма колона %1.%2</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Button1</source>
        <extracomment>The button&apos;s name, its caption in every language.</extracomment>
        <translation>Button1</translation>
    </message>
    <message>
        <source>StaticText1</source>
        <extracomment>The result&apos;s name, shown until the first result, in every language.</extracomment>
        <translation>StaticText1</translation>
    </message>
    <message>
        <source>StaticText2</source>
        <extracomment>The name of a text that nothing writes, shown as it is in every language.</extracomment>
        <translation>StaticText2</translation>
    </message>
    <message>
        <source>Form1</source>
        <extracomment>The window&apos;s name, its title in every language.</extracomment>
        <translation>Form1</translation>
    </message>
    <message>
        <source>Text for the CRC-16</source>
        <translation>Текст за CRC-16</translation>
    </message>
    <message>
        <source>Computes the CRC-16 of the text</source>
        <translation>Изчислява CRC-16 на текста</translation>
    </message>
    <message>
        <source>The CRC-16 of the text</source>
        <translation>CRC-16 на текста</translation>
    </message>
</context>
<context>
    <name>TLoginF</name>
    <message>
        <source>Login</source>
        <extracomment>The login window&apos;s title, shown as it is in every language.</extracomment>
        <translation>Login</translation>
    </message>
    <message>
        <source>Login password</source>
        <translation>Парола за вход</translation>
    </message>
    <message>
        <source>No login passwords are set.</source>
        <translation>Няма зададени пароли за вход.</translation>
    </message>
</context>
<context>
    <name>TSetupF</name>
    <message>
        <source>The passwords and the access code whose fields are left empty stay as they are.</source>
        <translation>Паролите и кодът, чиито полета оставите празни, остават същите.</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>Настройка</translation>
    </message>
    <message>
        <source>Database file</source>
        <translation>Файл на базата данни</translation>
    </message>
    <message>
        <source>Choose the database file</source>
        <translation>Избор на файла на базата данни</translation>
    </message>
    <message>
        <source>Monitoring server address</source>
        <translation>Адрес на сървъра за наблюдение</translation>
    </message>
    <message>
        <source>Database password</source>
        <translation>Парола на базата данни</translation>
    </message>
    <message>
        <source>Repeat the database password</source>
        <translation>Повторете паролата на базата данни</translation>
    </message>
    <message>
        <source>Service access code</source>
        <translation>Код за сервизен достъп</translation>
    </message>
    <message>
        <source>Repeat the service access code</source>
        <translation>Повторете кода за сервизен достъп</translation>
    </message>
    <message>
        <source>Number</source>
        <extracomment>The heading of the login passwords&apos; numbers.</extracomment>
        <translation>Номер</translation>
    </message>
    <message>
        <source>Created</source>
        <translation>Създадена</translation>
    </message>
    <message>
        <source>Login passwords</source>
        <translation>Пароли за вход</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Премахни</translation>
    </message>
    <message>
        <source>Removes the chosen login password; the last one stays</source>
        <translation>Премахва избраната парола за вход; последната остава</translation>
    </message>
    <message>
        <source>Login password</source>
        <translation>Парола за вход</translation>
    </message>
    <message>
        <source>Repeat the login password</source>
        <translation>Повторете паролата за вход</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Добави</translation>
    </message>
    <message>
        <source>Adds the login password to the list</source>
        <translation>Добавя паролата за вход към списъка</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Език</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Готово</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отказ</translation>
    </message>
    <message>
        <source>enter the database password</source>
        <translation>въведете паролата на базата данни</translation>
    </message>
    <message>
        <source>enter the service access code</source>
        <translation>въведете кода за сервизен достъп</translation>
    </message>
    <message>
        <source>enter the login password</source>
        <translation>въведете паролата за вход</translation>
    </message>
    <message>
        <source>the two entries of the database password differ: enter it twice again</source>
        <translation>паролите не съвпадат: въведете паролата на базата данни отново два пъти</translation>
    </message>
    <message>
        <source>the two entries of the service access code differ: enter it twice again</source>
        <translation>въведените стойности не съвпадат: въведете кода за сервизен достъп отново два пъти</translation>
    </message>
    <message>
        <source>the two entries of the login password differ: enter it twice again</source>
        <translation>паролите не съвпадат: въведете паролата за вход отново два пъти</translation>
    </message>
    <message>
        <source>press &quot;Done&quot; again</source>
        <extracomment>How a message ends that says to try again; &quot;Done&quot; is the window&apos;s button.</extracomment>
        <translation>натиснете „Готово“ отново</translation>
    </message>
    <message>
        <source>Database (*.db);;All files (*)</source>
        <extracomment>The file dialog&apos;s choices of files; the patterns in brackets stay as they are.</extracomment>
        <translation>База данни (*.db);;Всички файлове (*)</translation>
    </message>
    <message>
        <source>new</source>
        <extracomment>A login password added to the list, and when it is made: with the button &quot;Done&quot;.</extracomment>
        <translation>нова</translation>
    </message>
    <message>
        <source>on &quot;Done&quot;</source>
        <translation>с „Готово“</translation>
    </message>
    <message>
        <source>leave empty to keep it</source>
        <translation>оставете празно, за да остане</translation>
    </message>
    <message>
        <source>the value is longer than %1 bytes (of UTF-8), more than can be kept: enter a shorter one</source>
        <extracomment>%1 is the most bytes a password or code may have.</extracomment>
        <translation>стойността е по-дълга от %1 байта (в UTF-8), повече, отколкото може да се запази: въведете по-кратка</translation>
    </message>
</context>
<context>
    <name>fd::core</name>
    <message>
        <source>Offline</source>
        <translation>Офлайн</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>Онлайн</translation>
    </message>
</context>
<context>
    <name>fd::platform</name>
    <message>
        <source>Cannot open the trace file %1: %2</source>
        <translation>Файлът за проследяване %1 не може да се отвори: %2</translation>
    </message>
    <message>
        <source>Cannot write the trace file %1: %2</source>
        <translation>Файлът за проследяване %1 не може да се запише: %2</translation>
    </message>
    <message>
        <source>it is a symbolic link</source>
        <translation>той е символна връзка</translation>
    </message>
    <message>
        <source>it is a FIFO or a socket, not a file</source>
        <translation>той е FIFO или сокет, а не файл</translation>
    </message>
    <message>
        <source>it is a device, not a file</source>
        <translation>той е устройство, а не файл</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>той е папка</translation>
    </message>
    <message>
        <source>it is not a file</source>
        <translation>той не е файл</translation>
    </message>
    <message>
        <source>it belongs to another user</source>
        <translation>той е на друг потребител</translation>
    </message>
    <message>
        <source>it is a pipe, not a file</source>
        <translation>той е канал (pipe), а не файл</translation>
    </message>
    <message>
        <source>it is a symbolic link or another reparse point</source>
        <translation>той е символна връзка или друга точка на пренасочване</translation>
    </message>
    <message>
        <source>its owner cannot be read</source>
        <translation>собственикът му не може да се прочете</translation>
    </message>
    <message>
        <source>no access list of the user alone could be made</source>
        <translation>не може да се създаде списък за достъп само за потребителя</translation>
    </message>
    <message>
        <source>its access list cannot be made the user&apos;s alone</source>
        <translation>списъкът му за достъп не може да се ограничи само до потребителя</translation>
    </message>
    <message>
        <source>access is denied</source>
        <translation>достъпът е отказан</translation>
    </message>
    <message>
        <source>there is no room left on the disk</source>
        <translation>на диска няма място</translation>
    </message>
    <message>
        <source>the disk is read-only</source>
        <translation>дискът е само за четене</translation>
    </message>
    <message>
        <source>it or its folder does not exist</source>
        <translation>той или папката му не съществува</translation>
    </message>
    <message>
        <source>a part of its path is not a folder</source>
        <translation>част от пътя му не е папка</translation>
    </message>
    <message>
        <source>the file has grown too large</source>
        <translation>файлът е станал твърде голям</translation>
    </message>
    <message>
        <source>the disk could not be read or written</source>
        <translation>дискът не може да се чете или записва</translation>
    </message>
    <message>
        <source>another program is using it</source>
        <translation>друга програма го използва</translation>
    </message>
    <message>
        <source>its symbolic link belongs to another user (uid %1)</source>
        <translation>символната му връзка е на друг потребител (uid %1)</translation>
    </message>
    <message>
        <source>it belongs to another user (uid %1)</source>
        <translation>той е на друг потребител (uid %1)</translation>
    </message>
    <message>
        <source>it is not yours: check it and remove %1</source>
        <translation>той не е ваш: проверете го и премахнете %1</translation>
    </message>
    <message>
        <source>other users may write to it (mode %1)</source>
        <translation>други потребители могат да пишат в него (права %1)</translation>
    </message>
    <message>
        <source>make it writable by you alone (chmod go-w %1)</source>
        <translation>направете го записваем само за вас (chmod go-w %1)</translation>
    </message>
    <message>
        <source>remove the write access of the others in its Properties, Security (%1)</source>
        <translation>премахнете правото на запис на другите от Свойства, Защита (%1)</translation>
    </message>
    <message>
        <source>its access list cannot be read (%1)</source>
        <translation>списъкът му за достъп не може да се прочете (%1)</translation>
    </message>
    <message>
        <source>it belongs to another user (%1)</source>
        <translation>той е на друг потребител (%1)</translation>
    </message>
    <message>
        <source>its access list lets everyone write to it</source>
        <translation>списъкът му за достъп позволява на всички да пишат в него</translation>
    </message>
    <message>
        <source>its access list lets %1 write to it</source>
        <translation>списъкът му за достъп позволява на %1 да пише в него</translation>
    </message>
    <message>
        <source>Cannot create the folder %1</source>
        <translation>Папката %1 не може да се създаде</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 не може да се запише: %2</translation>
    </message>
    <message>
        <source>the user&apos;s disk quota is used up (the disk itself may have room)</source>
        <translation>дисковата квота на потребителя е изчерпана (на самия диск може да има място)</translation>
    </message>
</context>
<context>
    <name>fd::setup</name>
    <message>
        <source>the new %1 is empty</source>
        <translation>новата стойност на „%1“ е празна</translation>
    </message>
    <message>
        <source>the login password is empty</source>
        <translation>паролата за вход е празна</translation>
    </message>
    <message>
        <source>there is no login password %1</source>
        <translation>няма парола за вход с номер %1</translation>
    </message>
    <message>
        <source>the last login password cannot be removed: add another one first</source>
        <translation>последната парола за вход не може да се премахне: първо добавете друга</translation>
    </message>
    <message>
        <source>%1 is not in the credential store</source>
        <translation>„%1“ липсва в хранилището за пароли</translation>
    </message>
    <message>
        <source>found %1: %2</source>
        <extracomment>%1 names the unfinished setup; %2 says what to do.</extracomment>
        <translation>намерена е %1: %2</translation>
    </message>
    <message>
        <source>the folders made for the settings file</source>
        <translation>папките, създадени за файла с настройки</translation>
    </message>
    <message>
        <source>the monitor URL must be an http or https URL with a host, such as %1</source>
        <translation>адресът на сървъра за наблюдение трябва да е адрес http или https със сървър, например %1</translation>
    </message>
    <message>
        <source>the monitor URL must be an http or https URL with a host, such as %1 (not &quot;%2&quot;)</source>
        <translation>адресът на сървъра за наблюдение трябва да е адрес http или https със сървър, например %1 (а не „%2“)</translation>
    </message>
    <message>
        <source>choose the database file</source>
        <translation>изберете файла на базата данни</translation>
    </message>
    <message>
        <source>the folder of %1 does not exist</source>
        <translation>папката на %1 не съществува</translation>
    </message>
    <message>
        <source>the folder of %1 cannot be made: %2 is not a writable folder; choose another database file</source>
        <translation>папката на %1 не може да се създаде: %2 не е папка, в която може да се записва; изберете друг файл на базата данни</translation>
    </message>
    <message>
        <source>the folder of %1 is not a folder</source>
        <translation>папката на %1 не е папка</translation>
    </message>
    <message>
        <source>%1 is not a file</source>
        <translation>%1 не е файл</translation>
    </message>
    <message>
        <source>%1 is not writable: make it writable or choose another database file</source>
        <translation>в %1 не може да се записва: разрешете записа или изберете друг файл на базата данни</translation>
    </message>
    <message>
        <source>the folder of %1 is not writable: make it writable or choose another database file</source>
        <translation>в папката на %1 не може да се записва: разрешете записа или изберете друг файл на базата данни</translation>
    </message>
    <message>
        <source>%1, then %2</source>
        <extracomment>%1 says why a file is refused and what to do; %2 how to try again.</extracomment>
        <translation>%1, след това %2</translation>
    </message>
    <message>
        <source>the settings file %1 cannot be written: make it a writable file, then %2</source>
        <translation>файлът с настройки %1 не може да се запише: разрешете записа в него, след това %2</translation>
    </message>
    <message>
        <source>the settings file %1 cannot be created in %2: make that a writable folder, then %3</source>
        <translation>файлът с настройки %1 не може да се създаде в %2: разрешете записа в тази папка, след това %3</translation>
    </message>
    <message>
        <source>%1 is empty</source>
        <translation>полето „%1“ е празно</translation>
    </message>
    <message>
        <source>the existing database does not open with this %1 (%2)</source>
        <extracomment>%1 is the setting&apos;s name, %2 why the database did not open.</extracomment>
        <translation>съществуващата база данни не се отваря с тази стойност на „%1“ (%2)</translation>
    </message>
    <message>
        <source>give the %1 it was made with, or move %2 away to make a new one</source>
        <translation>въведете стойността на „%1“, с която е създадена, или преместете %2 другаде, за да се създаде нова</translation>
    </message>
    <message>
        <source>found %1 and could not put back %2: make them writable, then %3</source>
        <extracomment>%2 lists what could not be put back, between commas.</extracomment>
        <translation>намерена е %1 и не може да се върне както беше: %2; разрешете записа в тях, след това %3</translation>
    </message>
    <message>
        <source>found %1, which had changed nothing</source>
        <translation>намерена е %1, която не е променила нищо</translation>
    </message>
    <message>
        <source>found %1 and put back what it had changed: %2</source>
        <extracomment>%2 lists what was put back, between semicolons.</extracomment>
        <translation>намерена е %1 и направеното от нея е върнато както беше: %2</translation>
    </message>
    <message>
        <source>%1: remove it, then %2</source>
        <extracomment>%1 is why the file of an unfinished setup cannot be used; %2 how to try again.</extracomment>
        <translation>%1: премахнете го, след това %2</translation>
    </message>
    <message>
        <source>the folders made for the database</source>
        <translation>папките, създадени за базата данни</translation>
    </message>
    <message>
        <source>the database is not there, and the stored %1 stays</source>
        <translation>базата данни я няма и записаната стойност на „%1“ остава</translation>
    </message>
    <message>
        <source>the new %1 had been stored already</source>
        <translation>новата стойност на „%1“ вече е била записана</translation>
    </message>
    <message>
        <source>the database had not been re-keyed yet and opens with the stored %1, which stays</source>
        <translation>ключът на базата данни още не е бил сменен и тя се отваря със записаната стойност на „%1“, която остава</translation>
    </message>
    <message>
        <source>the database had been re-keyed with the new %1, which is now stored</source>
        <translation>ключът на базата данни вече е бил сменен с новата стойност на „%1“, която сега е записана</translation>
    </message>
    <message>
        <source>The database %1 opens neither with the stored %2 nor with the new one of a change that was stopped half way (kept in the credential store as %3); set the database up again with the password it opens with (fdlink-setup init)</source>
        <translation>Базата данни %1 не се отваря нито със записаната стойност на „%2“, нито с новата от смяна, спряна по средата (пазена в хранилището за пароли като „%3“); настройте базата данни отново с паролата, с която се отваря (fdlink-setup init)</translation>
    </message>
    <message>
        <source>A change of %1 was stopped half way: %2.</source>
        <extracomment>%1 is the setting&apos;s name, %2 what was found and done.</extracomment>
        <translation>Смяна на „%1“ е спряна по средата: %2.</translation>
    </message>
    <message>
        <source>%1; nothing was changed: %2, then %3</source>
        <translation>%1; нищо не е променено: %2, след това %3</translation>
    </message>
    <message>
        <source>%1; nothing was changed (%2): %3, then %4</source>
        <translation>%1; нищо не е променено (%2): %3, след това %4</translation>
    </message>
    <message>
        <source>%1; could not put back %2: %3, then %4</source>
        <extracomment>%2 is a list of what could not be put back, between commas.</extracomment>
        <translation>%1; не може да се върне както беше: %2; %3, след това %4</translation>
    </message>
    <message>
        <source>%1; could not put back %2 (%3): %4, then %5</source>
        <translation>%1; не може да се върне както беше: %2 (%3); %4, след това %5</translation>
    </message>
    <message>
        <source>unlock the credential store (or log in to a desktop session that has one)</source>
        <translation>отключете хранилището за пароли (или влезте в работен плот, който има такова)</translation>
    </message>
    <message>
        <source>check that the settings folder is writable and has room</source>
        <translation>проверете дали в папката с настройки може да се записва и дали има място</translation>
    </message>
    <message>
        <source>check that the database&apos;s folder is writable and has room</source>
        <translation>проверете дали в папката на базата данни може да се записва и дали има място</translation>
    </message>
    <message>
        <source>check that the database file is writable and has room</source>
        <translation>проверете дали във файла на базата данни може да се записва и дали има място</translation>
    </message>
    <message>
        <source>%1, which holds the lock of the setup</source>
        <extracomment>%1 is why the settings folder cannot be made.</extracomment>
        <translation>%1, в която е заключването на настройката</translation>
    </message>
    <message>
        <source>make it a writable folder</source>
        <translation>разрешете записа в тази папка</translation>
    </message>
    <message>
        <source>Cannot take the lock of the setup %1</source>
        <translation>Настройката не може да се заключи (%1)</translation>
    </message>
    <message>
        <source>the setup is being changed by %1 (process %2 on %3)</source>
        <extracomment>%1 is the program, %2 its process id, %3 the computer it runs on.</extracomment>
        <translation>настройката в момента се променя от %1 (процес %2 на %3)</translation>
    </message>
    <message>
        <source>another program</source>
        <translation>друга програма</translation>
    </message>
    <message>
        <source>wait until it has finished</source>
        <translation>изчакайте да приключи</translation>
    </message>
    <message>
        <source>the settings file</source>
        <translation>файлът с настройки</translation>
    </message>
    <message>
        <source>Found %1: &quot;Done&quot; puts back what it had changed and sets up anew.</source>
        <translation>Намерена е %1: „Готово“ връща направеното от нея както беше и настройва наново.</translation>
    </message>
    <message>
        <source>This PC is not set up for fdlink yet.</source>
        <translation>Този компютър още не е настроен за fdlink.</translation>
    </message>
    <message>
        <source>The setup is incomplete; missing: %1.</source>
        <extracomment>%1 lists what is missing, between commas.</extracomment>
        <translation>Настройката не е пълна; липсва още: %1.</translation>
    </message>
    <message>
        <source>%1.
Nothing can be set up or read without it: unlock the credential store (or log in to a desktop session that has one), then start the program again.</source>
        <extracomment>%1 is why the credential store cannot be used.</extracomment>
        <translation>%1.
Без него нищо не може да се настрои или прочете: отключете хранилището за пароли (или влезте в работен плот, който има такова), след това стартирайте програмата отново.</translation>
    </message>
    <message>
        <source>the database %1</source>
        <translation>базата данни %1</translation>
    </message>
    <message>
        <source>the folders it made</source>
        <translation>създадените от нея папки</translation>
    </message>
    <message>
        <source>Cannot create the folder %1</source>
        <translation>Папката %1 не може да се създаде</translation>
    </message>
    <message>
        <source>the settings file %1</source>
        <translation>файлът с настройки %1</translation>
    </message>
    <message>
        <source>removed the settings file it had written</source>
        <translation>записаният от нея файл с настройки е премахнат</translation>
    </message>
    <message>
        <source>wrote back the settings file</source>
        <translation>файлът с настройки е върнат както беше</translation>
    </message>
    <message>
        <source>%1 in the credential store</source>
        <translation>„%1“ в хранилището за пароли</translation>
    </message>
    <message>
        <source>removed %1 from the credential store</source>
        <translation>„%1“ е премахнат от хранилището за пароли</translation>
    </message>
    <message>
        <source>Cannot read what the new database %1 is</source>
        <translation>Не може да се прочете какво е новата база данни %1</translation>
    </message>
    <message>
        <source>left the database %1, which was changed or put there since it was made: it is used as an existing database</source>
        <translation>базата данни %1 е оставена, защото е променена или сложена там след създаването си: използва се като съществуваща база данни</translation>
    </message>
    <message>
        <source>left the database %1, which it was stopped before telling from another file: it is used as an existing database</source>
        <translation>базата данни %1 е оставена, защото настройката е спряна, преди да я различи от друг файл: използва се като съществуваща база данни</translation>
    </message>
    <message>
        <source>removed the database %1 it had created</source>
        <translation>създадената от нея база данни %1 е премахната</translation>
    </message>
    <message>
        <source>the login passwords</source>
        <translation>паролите за вход</translation>
    </message>
    <message>
        <source>the database&apos;s key (it opens with the new %1 alone, which the next start stores from %2 in the credential store)</source>
        <translation>ключът на базата данни (тя се отваря само с новата стойност на „%1“, която следващото стартиране записва от „%2“ в хранилището за пароли)</translation>
    </message>
    <message>
        <source>the file %1</source>
        <translation>файлът %1</translation>
    </message>
    <message>
        <source>The file of an unfinished setup %1 cannot be read</source>
        <translation>Файлът на незавършената настройка %1 не може да се прочете</translation>
    </message>
    <message>
        <source>Cannot remove %1</source>
        <translation>%1 не може да се премахне</translation>
    </message>
    <message>
        <source>an unfinished setup (started %1 by %2)</source>
        <extracomment>%1 is when it started, %2 the program that ran it.</extracomment>
        <translation>незавършена настройка (започната на %1 от %2)</translation>
    </message>
    <message>
        <source>the database is not there: the stored %1 will stay</source>
        <translation>базата данни я няма: записаната стойност на „%1“ ще остане</translation>
    </message>
    <message>
        <source>the database opens with the stored %1, which will stay</source>
        <translation>базата данни се отваря със записаната стойност на „%1“, която ще остане</translation>
    </message>
    <message>
        <source>the database opens with the new one, which will be stored as %1</source>
        <translation>базата данни се отваря с новата парола, която ще бъде записана като „%1“</translation>
    </message>
    <message>
        <source>a change of %1 is under way or was stopped half way; the next set-up command, or the next start of fdlink or fdlink-query, finishes it: %2</source>
        <extracomment>%1 is the setting&apos;s name, %2 what the next run will find and do.</extracomment>
        <translation>смяна на „%1“ е в ход или е била прекъсната по средата; следващата команда за настройка или следващото стартиране на fdlink или fdlink-query ще я довърши: %2</translation>
    </message>
    <message>
        <source>less than a minute ago</source>
        <translation>преди по-малко от минута</translation>
    </message>
    <message>
        <source>a minute ago</source>
        <translation>преди минута</translation>
    </message>
    <message>
        <source>%1 minutes ago</source>
        <translation>преди %1 минути</translation>
    </message>
    <message>
        <source>%1 hours ago</source>
        <translation>преди %1 часа</translation>
    </message>
    <message>
        <source>the setup is being changed by another program (its lock %1 names none yet)</source>
        <extracomment>%1 is the lock file.</extracomment>
        <translation>настройката в момента се променя от друга програма (ключалката ѝ %1 още не посочва коя)</translation>
    </message>
    <message>
        <source>the setup is held by %1 on %2 since %3 (%4)</source>
        <extracomment>%1 is the program, %2 the computer it runs on, %3 when it took the lock, %4 how long ago that was.</extracomment>
        <translation>настройката е заета от %1 на %2 от %3 (%4)</translation>
    </message>
    <message>
        <source>if no set-up runs on %1, remove %2</source>
        <extracomment>%1 is the computer, %2 the lock file.</extracomment>
        <translation>ако на %1 не тече настройка, изтрийте %2</translation>
    </message>
</context>
<context>
    <name>fd::startup</name>
    <message>
        <source>start the program again</source>
        <translation>стартирайте програмата отново</translation>
    </message>
</context>
<context>
    <name>fd::store</name>
    <message>
        <source>The file of an unfinished setup %1 is not yours alone: %2; %3</source>
        <translation>Файлът на незавършената настройка %1 не е само ваш: %2; %3</translation>
    </message>
    <message>
        <source>access was denied</source>
        <translation>достъпът е отказан</translation>
    </message>
    <message>
        <source>no credential store is running</source>
        <translation>не работи хранилище за пароли</translation>
    </message>
    <message>
        <source>The credential store is unavailable: %1 (%2)</source>
        <extracomment>%1 is why, in our words; %2 the credential store&apos;s own text.</extracomment>
        <translation>Хранилището за пароли не е достъпно: %1 (%2)</translation>
    </message>
    <message>
        <source>The credential store is unavailable: %1</source>
        <translation>Хранилището за пароли не е достъпно: %1</translation>
    </message>
    <message>
        <source>The credential store is unavailable</source>
        <translation>Хранилището за пароли не е достъпно</translation>
    </message>
    <message>
        <source>A setting cannot hold a NUL character</source>
        <translation>Настройка не може да съдържа знака NUL</translation>
    </message>
    <message>
        <source>The password library cannot be initialised</source>
        <translation>Библиотеката за пароли не може да се зареди</translation>
    </message>
    <message>
        <source>Not enough memory to hash the password</source>
        <translation>Няма достатъчно памет за обработка на паролата</translation>
    </message>
    <message>
        <source>No login passwords are set</source>
        <translation>Няма зададени пароли за вход</translation>
    </message>
    <message>
        <source>DatabasePath</source>
        <translation>Файл на базата данни</translation>
    </message>
    <message>
        <source>MonitorServerUrl</source>
        <translation>Адрес на сървъра за наблюдение</translation>
    </message>
    <message>
        <source>DatabasePassword</source>
        <translation>Парола на базата данни</translation>
    </message>
    <message>
        <source>ServiceAccessCode</source>
        <translation>Код за сервизен достъп</translation>
    </message>
    <message>
        <source>The setting %1 is missing in %2</source>
        <extracomment>%1 is the setting&apos;s name, %2 the settings file.</extracomment>
        <translation>Настройката „%1“ липсва в %2</translation>
    </message>
    <message>
        <source>The setting %1 is not in the credential store (or the store is locked)</source>
        <translation>„%1“ липсва в хранилището за пароли (или хранилището е заключено)</translation>
    </message>
    <message>
        <source>The settings file %1 cannot be read</source>
        <translation>Файлът с настройки %1 не може да се прочете</translation>
    </message>
    <message>
        <source>The settings file %1 is not yours alone: %2; %3</source>
        <translation>Файлът с настройки %1 не е само ваш: %2; %3</translation>
    </message>
    <message>
        <source>out of memory</source>
        <translation>няма достатъчно памет</translation>
    </message>
    <message>
        <source>the file is not a database, or the password does not open it</source>
        <translation>файлът не е база данни или паролата не я отваря</translation>
    </message>
    <message>
        <source>the file cannot be opened</source>
        <translation>файлът не може да се отвори</translation>
    </message>
    <message>
        <source>the file cannot be written</source>
        <translation>файлът не може да се запише</translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation>дискът е пълен</translation>
    </message>
    <message>
        <source>the disk could not be read or written</source>
        <translation>дискът не може да се чете или записва</translation>
    </message>
    <message>
        <source>another program is using the database</source>
        <translation>друга програма използва базата данни</translation>
    </message>
    <message>
        <source>the database is damaged</source>
        <translation>базата данни е повредена</translation>
    </message>
    <message>
        <source>Cannot open the database &quot;%1&quot;: %2</source>
        <translation>Базата данни „%1“ не може да се отвори: %2</translation>
    </message>
    <message>
        <source>Cannot initialise the database &quot;%1&quot;: %2</source>
        <translation>Базата данни „%1“ не може да се подготви: %2</translation>
    </message>
    <message>
        <source>Cannot re-key the database &quot;%1&quot;: %2</source>
        <translation>Ключът на базата данни „%1“ не може да се смени: %2</translation>
    </message>
    <message>
        <source>Database &quot;%1&quot;: %2</source>
        <translation>База данни „%1“: %2</translation>
    </message>
    <message>
        <source>Database: %1</source>
        <translation>База данни: %1</translation>
    </message>
    <message>
        <source>the password is empty</source>
        <translation>паролата е празна</translation>
    </message>
    <message>
        <source>the file does not exist</source>
        <translation>файлът не съществува</translation>
    </message>
    <message>
        <source>Cannot create the database &quot;%1&quot;: %2</source>
        <translation>Базата данни „%1“ не може да се създаде: %2</translation>
    </message>
    <message>
        <source>the file exists</source>
        <translation>файлът вече съществува</translation>
    </message>
    <message>
        <source>a transaction is open</source>
        <translation>има незавършена транзакция</translation>
    </message>
    <message numerus="yes">
        <source>The secret %1 is too long for the Windows Credential Manager: %n bytes, at most %2</source>
        <extracomment>%1 is the secret&apos;s name; %n its size in bytes.</extracomment>
        <translation>
            <numerusform>Тайната стойност „%1“ е твърде дълга за диспечера на идентификационни данни на Windows: %n байт, най-много %2</numerusform>
            <numerusform>Тайната стойност „%1“ е твърде дълга за диспечера на идентификационни данни на Windows: %n байта, най-много %2</numerusform>
        </translation>
    </message>
    <message>
        <source>DatabasePasswordPending</source>
        <translation>DatabasePasswordPending</translation>
    </message>
    <message>
        <source>The settings file %1 is a symbolic link (to %2), which is not changed through: put a copy of the file it points to in its place</source>
        <extracomment>%1 is the settings file, %2 the file the link points to.</extracomment>
        <translation>Файлът с настройки %1 е символна връзка (към %2), през която не се записва: поставете на нейно място копие на файла, към който сочи</translation>
    </message>
</context>
<context>
    <name>tk</name>
    <message>
        <source>Unknown error</source>
        <translation>Неизвестна грешка</translation>
    </message>
</context>
</TS>
