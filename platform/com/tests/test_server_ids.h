// Resource ids of the test server.
#define IDS_SERVER_NAME 201
