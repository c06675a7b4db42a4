<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en_US">
<context>
    <name>HttpResponseParser</name>
    <message>
        <source>The server&apos;s answer has a header of over %1 KiB</source>
        <translation>Заголовок ответа сервера длиннее %1 КиБ</translation>
    </message>
    <message>
        <source>The server&apos;s answer is not HTTP</source>
        <translation>Ответ сервера не является ответом HTTP</translation>
    </message>
</context>
<context>
    <name>LauncherLock</name>
    <message>
        <source>Another launcher is already running in this game folder!</source>
        <translation>В этой папке игры уже запущен другой лаунчер!</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source> Error (</source>
        <translation> Ошибка (</translation>
    </message>
    <message>
        <source>Application restart is required!</source>
        <translation>Требуется перезапуск приложения!</translation>
    </message>
    <message>
        <source>EN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File download</source>
        <translation>Загрузка файла</translation>
    </message>
    <message>
        <source>Full check</source>
        <translation>Полная проверка</translation>
    </message>
    <message>
        <source>RU</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ready to update game files!</source>
        <translation>Готов обновить игровые файлы!</translation>
    </message>
    <message>
        <source>Starting game...</source>
        <translation>Запуск игры...</translation>
    </message>
    <message>
        <source>Total progress</source>
        <translation>Общий прогресс</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Версия</translation>
    </message>
    <message>
        <source>{8856f961-340a-11d0-a96b-00c04fd705a2}</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kestrune</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SelectGameDialog</name>
    <message>
        <source>English</source>
        <translation>Английский</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Full check</source>
        <translation>Полная проверка</translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please select game version</source>
        <translation>Пожалуйста, выберите версию игры</translation>
    </message>
    <message>
        <source>Please select game version!</source>
        <translation>Пожалуйста, выберите версию игры!</translation>
    </message>
    <message>
        <source>Recommended at first launch</source>
        <translation>Рекомендуется при первом запуске</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Русский</translation>
    </message>
    <message>
        <source>Select language:</source>
        <translation>Выберите язык:</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>+</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Адрес</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Соединение</translation>
    </message>
    <message>
        <source>Direct</source>
        <translation>Прямое</translation>
    </message>
    <message>
        <source>File-exceptions</source>
        <translation>Файлы-исключения</translation>
    </message>
    <message>
        <source>Game autorun</source>
        <translation>Автозапуск игры</translation>
    </message>
    <message>
        <source>HTTP proxy</source>
        <translation>HTTP прокси</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Другое</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>Please enter proxy address and port!</source>
        <translation>Пожалуйста, введите адрес и порт прокси сервера!</translation>
    </message>
    <message>
        <source>Please enter proxy user!</source>
        <translation>Пожалуйста, введите имя пользователя прокси сервера!</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Proxy authorization</source>
        <translation>Авторизация прокси</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Socks5 proxy</source>
        <translation>Socks5 прокси</translation>
    </message>
    <message>
        <source>Update autorun</source>
        <translation>Автообновление</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Пользователь</translation>
    </message>
</context>
<context>
    <name>Updater</name>
    <message>
        <source>All update mirrors are down!</source>
        <translation>Все зеркала обновлений недоступны!</translation>
    </message>
    <message>
        <source>Downloading options...</source>
        <translation>Загрузка опций...</translation>
    </message>
    <message>
        <source>Options are empty!</source>
        <translation>Опции пустые!</translation>
    </message>
    <message>
        <source>Update info downloading...</source>
        <translation>Загрузка информации об обновлениях...</translation>
    </message>
    <message>
        <source>Update info is empty!</source>
        <translation>Информация об обновлениях пустая!</translation>
    </message>
    <message>
        <source>Xml options parsing error!</source>
        <translation>Ощибка парсинга XML опций!</translation>
    </message>
    <message>
        <source>Options are too large!</source>
        <translation>Список опций слишком велик!</translation>
    </message>
    <message>
        <source>Update server stopped responding!</source>
        <translation>Сервер обновлений перестал отвечать!</translation>
    </message>
    <message>
        <source>Update info is too large!</source>
        <translation>Информация об обновлении слишком велика!</translation>
    </message>
    <message>
        <source>Update stopped!</source>
        <translation>Обновление остановлено!</translation>
    </message>
</context>
<context>
    <name>Worker</name>
    <message>
        <source>All files are updated! Hope you will enjoy the game!</source>
        <translation>Все файлы обновлены! Желаем приятной игры!</translation>
    </message>
    <message>
        <source>Application restart is required!</source>
        <translation>Требуется перезапуск приложения!</translation>
    </message>
    <message>
        <source>CRC checking </source>
        <translation>Проверка CRC </translation>
    </message>
    <message>
        <source>Downloading </source>
        <translation>Загрузка </translation>
    </message>
    <message>
        <source>Unpacking </source>
        <translation>Распаковка </translation>
    </message>
    <message>
        <source>Update stopped!</source>
        <translation>Обновление остановлено!</translation>
    </message>
    <message>
        <source>Zip error code: </source>
        <translation>Ошибка распаковки, код: </translation>
    </message>
    <message>
        <source>Packs are fetched over HTTP or HTTPS only: %1</source>
        <translation>Пакеты загружаются только по HTTP или HTTPS: %1</translation>
    </message>
    <message>
        <source>Error transferring %1 - the connection closed after %2 of %3 bytes</source>
        <translation>Ошибка передачи %1 - соединение закрыто после %2 из %3 байт</translation>
    </message>
    <message>
        <source>Error transferring %1 - the server sent the range &quot;%2&quot; for bytes=%3-</source>
        <translation>Ошибка передачи %1 - сервер прислал диапазон &quot;%2&quot; для bytes=%3-</translation>
    </message>
    <message>
        <source>Error transferring %1 - server replied: %2 %3</source>
        <translation>Ошибка передачи %1 - сервер ответил: %2 %3</translation>
    </message>
    <message>
        <source>Error transferring %1 - the transfer stalled (less than %2 bytes in %3 seconds)</source>
        <translation>Ошибка передачи %1 - передача остановилась (менее %2 байт за %3 секунд)</translation>
    </message>
    <message>
        <source>The new launcher %1 does not match its checksum and was removed</source>
        <translation>Новый лаунчер %1 не совпадает со своей контрольной суммой и был удалён</translation>
    </message>
    <message>
        <source>%1 does not match its checksum after the update</source>
        <translation>%1 не совпадает со своей контрольной суммой после обновления</translation>
    </message>
    <message>
        <source>The pack of %1 is damaged (%2)</source>
        <translation>Пакет файла %1 повреждён (%2)</translation>
    </message>
    <message>
        <source>Not enough disk space for %1 (%2 MiB must stay free)</source>
        <translation>Недостаточно места на диске для %1 (свободными должны остаться %2 МиБ)</translation>
    </message>
</context>
</TS>
