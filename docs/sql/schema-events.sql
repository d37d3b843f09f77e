-- Optional, for a dispatch database whose schema an administrator changes while the programs
-- of the dispatch system run: after every change of the schema the database posts the event
-- NUV_SCHEMA_GEAENDERT, and every program on the NUV library that is connected frees the
-- statements it keeps before its next call, so that it sees the change at once. Without this
-- trigger a program sees a change at most 30 seconds (six times DBConnectTimeout) later.
--
-- The programs must be able to reach the database server's port for events (RemoteAuxPort in
-- firebird.conf; 0, the default, is a random port: set a fixed one where a firewall stands
-- between). Run once, as the database's owner or SYSDBA:
--   isql-fb -user SYSDBA host:/path/to/nuvdb.fdb -i schema-events.sql
SET TERM ^;
CREATE OR ALTER TRIGGER NUV_SCHEMA_GEAENDERT AFTER ANY DDL STATEMENT AS
BEGIN
  POST_EVENT 'NUV_SCHEMA_GEAENDERT';
END^
SET TERM ;^
COMMIT;
