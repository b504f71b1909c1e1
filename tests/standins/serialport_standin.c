/* A stand-in for the part of libserialport that the programs use to list ports, loaded in place of
 * the real library with LD_PRELOAD so that a test decides which ports exist.
 *
 * SERIALPORT_STANDIN_PORTS names a fixture file with one port a line: `device<TAB>description`,
 * `device<TAB>` for an empty description, or `device` alone for none (NULL). A first line of
 * exactly
 * `!fail` makes sp_list_ports() fail with SP_ERR_FAIL, `!unsupported` with SP_ERR_SUPP. With the
 * variable unset, or the file missing, the list is empty.
 *
 * Thread-safety: the last error message is process-wide, as in the real library on most builds.
 */
#define _POSIX_C_SOURCE 200809L /* getline */

#include <libserialport.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

struct sp_port {
  char* name;
  char* description; /* NULL when the fixture line has no tab */
};

static const char* last_error = "";

static char* copy_text(const char* text, size_t len) {
  char* copy = malloc(len + 1);
  if (copy != NULL) {
    memcpy(copy, text, len);
    copy[len] = '\0';
  }
  return copy;
}

static void free_port(struct sp_port* port) {
  if (port != NULL) {
    free(port->name);
    free(port->description);
    free(port);
  }
}

void sp_free_port_list(struct sp_port** ports) {
  if (ports == NULL) return;
  for (struct sp_port** p = ports; *p != NULL; ++p) free_port(*p);
  free(ports);
}

static enum sp_return fail(enum sp_return code, const char* message) {
  last_error = message;
  return code;
}

/* Appends one fixture line (without its line feed) to the list. */
static int add_port(struct sp_port*** list, size_t* count, const char* line, size_t len) {
  const char* tab = memchr(line, '\t', len);
  struct sp_port* port = calloc(1, sizeof *port);
  if (port == NULL) return 0;
  size_t name_len = tab != NULL ? (size_t)(tab - line) : len;
  port->name = copy_text(line, name_len);
  if (tab != NULL) port->description = copy_text(tab + 1, len - name_len - 1);
  struct sp_port** grown = realloc(*list, (*count + 2) * sizeof *grown);
  if (port->name == NULL || (tab != NULL && port->description == NULL) || grown == NULL) {
    free_port(port);
    if (grown != NULL) *list = grown;
    return 0;
  }
  *list = grown;
  (*list)[(*count)++] = port;
  (*list)[*count] = NULL;
  return 1;
}

enum sp_return sp_list_ports(struct sp_port*** list_ptr) {
  if (list_ptr == NULL) return fail(SP_ERR_ARG, "Null result pointer");
  *list_ptr = NULL;
  struct sp_port** list = calloc(1, sizeof *list);
  if (list == NULL) return fail(SP_ERR_MEM, "Port list malloc failed");
  size_t count = 0;

  const char* path = getenv("SERIALPORT_STANDIN_PORTS");
  FILE* fixture = path != NULL && *path != '\0' ? fopen(path, "r") : NULL;
  if (fixture != NULL) {
    char* line = NULL;
    size_t cap = 0;
    ssize_t len;
    int first = 1;
    while ((len = getline(&line, &cap, fixture)) >= 0) {
      if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
      if (first && strcmp(line, "!fail") == 0) {
        free(line);
        fclose(fixture);
        sp_free_port_list(list);
        return fail(SP_ERR_FAIL, "stand-in enumerator failure");
      }
      if (first && strcmp(line, "!unsupported") == 0) {
        free(line);
        fclose(fixture);
        sp_free_port_list(list);
        return fail(SP_ERR_SUPP, "stand-in enumerator unsupported");
      }
      first = 0;
      if (!add_port(&list, &count, line, (size_t)len)) {
        free(line);
        fclose(fixture);
        sp_free_port_list(list);
        return fail(SP_ERR_MEM, "Port allocation failed");
      }
    }
    free(line);
    fclose(fixture);
  }
  *list_ptr = list;
  return SP_OK;
}

char* sp_get_port_name(const struct sp_port* port) { return port != NULL ? port->name : NULL; }

char* sp_get_port_description(const struct sp_port* port) {
  return port != NULL ? port->description : NULL;
}

char* sp_last_error_message(void) { return copy_text(last_error, strlen(last_error)); }

void sp_free_error_message(char* message) { free(message); }
