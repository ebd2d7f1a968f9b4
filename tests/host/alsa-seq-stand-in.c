/* A stand-in for the ALSA sequencer, preloaded into a host whose MIDI engine must open one
   where the kernel has no sound core (no /dev/snd/seq): a client with no peers that accepts
   every request and never delivers an event. Only the calls that take a sequencer handle are
   replaced; the info records and the MIDI event coder stay ALSA's own. */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#define UNUSED(x) (void)(x)

/* One handle per process: its poll descriptor is a pipe's read end that never turns
   readable, so the host's input thread sleeps in poll. */
static struct
{
    /* The -1 in the read end marks the pipe as not made yet. Both ends stay open for the life of
       the process: if the write end were closed, poll would report a hang-up on the read end and
       wake the input thread. */
    int pipeFds[2];
    /* Counts up across all opens, since they share this one record. */
    int nextPort;
} standIn = { { -1, -1 }, 0 };

/* Each successful call hands out the same address, and only the first makes the pipe. If pipe2
   fails, the handle is left unwritten and the read end stays negative, so a later open tries
   again. */
int snd_seq_open(snd_seq_t** handle, const char* name, int streams, int mode)
{
    UNUSED(name);
    UNUSED(streams);
    UNUSED(mode);
    if (standIn.pipeFds[0] < 0 && pipe2(standIn.pipeFds, O_CLOEXEC) != 0)
        return -errno;
    *handle = (snd_seq_t*)&standIn;
    return 0;
}

/* Leaves the pipe open, because other opens may still hold the same handle and a later open uses
   it again. */
int snd_seq_close(snd_seq_t* handle)
{
    UNUSED(handle);
    return 0;
}

int snd_seq_client_id(snd_seq_t* handle)
{
    UNUSED(handle);
    return 128;
}

int snd_seq_set_client_name(snd_seq_t* seq, const char* name)
{
    UNUSED(seq);
    UNUSED(name);
    return 0;
}

int snd_seq_alloc_queue(snd_seq_t* handle)
{
    UNUSED(handle);
    return 0;
}

int snd_seq_free_queue(snd_seq_t* handle, int q)
{
    UNUSED(handle);
    UNUSED(q);
    return 0;
}

int snd_seq_control_queue(snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev)
{
    UNUSED(seq);
    UNUSED(q);
    UNUSED(type);
    UNUSED(value);
    UNUSED(ev);
    return 0;
}

/* Numbers ports from 0: the first call returns 0, the second 1, whatever name or capabilities are
   asked for. */
int snd_seq_create_simple_port(snd_seq_t* seq, const char* name, unsigned int caps,
                               unsigned int type)
{
    UNUSED(seq);
    UNUSED(name);
    UNUSED(caps);
    UNUSED(type);
    return standIn.nextPort++;
}

/* The number is not given back: create, delete, create yields ports 0 and then 1. */
int snd_seq_delete_simple_port(snd_seq_t* seq, int port)
{
    UNUSED(seq);
    UNUSED(port);
    return 0;
}

/* Zero tells the caller that nothing is left to send, so a loop that drains until empty ends at
   once. */
int snd_seq_drain_output(snd_seq_t* handle)
{
    UNUSED(handle);
    return 0;
}

int snd_seq_drop_input(snd_seq_t* handle)
{
    UNUSED(handle);
    return 0;
}

int snd_seq_drop_output(snd_seq_t* handle)
{
    UNUSED(handle);
    return 0;
}

/* Answers as an empty non-blocking queue does, even for a handle opened in blocking mode, as the
   mode is not kept. */
int snd_seq_event_input(snd_seq_t* handle, snd_seq_event_t** ev)
{
    UNUSED(handle);
    *ev = NULL;
    return -EAGAIN;
}

int snd_seq_event_input_pending(snd_seq_t* seq, int fetch_sequencer)
{
    UNUSED(seq);
    UNUSED(fetch_sequencer);
    return 0;
}

int snd_seq_event_output(snd_seq_t* handle, snd_seq_event_t* ev)
{
    UNUSED(handle);
    UNUSED(ev);
    return 0;
}

int snd_seq_event_output_direct(snd_seq_t* handle, snd_seq_event_t* ev)
{
    UNUSED(handle);
    UNUSED(ev);
    return 0;
}

/* Finds no client at all, not even the one whose id snd_seq_client_id returns. */
int snd_seq_get_any_client_info(snd_seq_t* handle, int client, snd_seq_client_info_t* info)
{
    UNUSED(handle);
    UNUSED(client);
    UNUSED(info);
    return -ENOENT;
}

int snd_seq_get_any_port_info(snd_seq_t* handle, int client, int port, snd_seq_port_info_t* info)
{
    UNUSED(handle);
    UNUSED(client);
    UNUSED(port);
    UNUSED(info);
    return -ENOENT;
}

/* Reports success but leaves the record as the caller passed it; what snd_seq_set_port_info was
   given is not kept. */
int snd_seq_get_port_info(snd_seq_t* handle, int port, snd_seq_port_info_t* info)
{
    UNUSED(handle);
    UNUSED(port);
    UNUSED(info);
    return 0;
}

int snd_seq_set_port_info(snd_seq_t* handle, int port, snd_seq_port_info_t* info)
{
    UNUSED(handle);
    UNUSED(port);
    UNUSED(info);
    return 0;
}

int snd_seq_get_queue_status(snd_seq_t* handle, int q, snd_seq_queue_status_t* status)
{
    UNUSED(handle);
    UNUSED(q);
    /* The record's type is opaque, so its size has to come from ALSA itself. */
    memset(status, 0, snd_seq_queue_status_sizeof());
    return 0;
}

int snd_seq_get_queue_tempo(snd_seq_t* handle, int q, snd_seq_queue_tempo_t* tempo)
{
    UNUSED(handle);
    UNUSED(q);
    /* A tempo set earlier does not show here: the record reads as all zeros. */
    memset(tempo, 0, snd_seq_queue_tempo_sizeof());
    return 0;
}

int snd_seq_set_queue_tempo(snd_seq_t* handle, int q, snd_seq_queue_tempo_t* tempo)
{
    UNUSED(handle);
    UNUSED(q);
    UNUSED(tempo);
    return 0;
}

int snd_seq_set_queue_timer(snd_seq_t* handle, int q, snd_seq_queue_timer_t* timer)
{
    UNUSED(handle);
    UNUSED(q);
    UNUSED(timer);
    return 0;
}

/* Must match the one entry that snd_seq_poll_descriptors fills in. */
int snd_seq_poll_descriptors_count(snd_seq_t* handle, short events)
{
    UNUSED(handle);
    UNUSED(events);
    return 1;
}

int snd_seq_poll_descriptors(snd_seq_t* handle, struct pollfd* pfds, unsigned int space,
                             short events)
{
    UNUSED(handle);
    if (space < 1)
        return 0;
    pfds[0].fd = standIn.pipeFds[0];
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}

/* The error ends a caller's enumeration at its first step, so it lists no clients. */
int snd_seq_query_next_client(snd_seq_t* handle, snd_seq_client_info_t* info)
{
    UNUSED(handle);
    UNUSED(info);
    return -ENOENT;
}

int snd_seq_query_next_port(snd_seq_t* handle, snd_seq_port_info_t* info)
{
    UNUSED(handle);
    UNUSED(info);
    return -ENOENT;
}

int snd_seq_query_port_subscribers(snd_seq_t* seq, snd_seq_query_subscribe_t* subs)
{
    UNUSED(seq);
    UNUSED(subs);
    return -ENOENT;
}

int snd_seq_remove_events(snd_seq_t* handle, snd_seq_remove_events_t* info)
{
    UNUSED(handle);
    UNUSED(info);
    return 0;
}

/* Succeeds without recording the connection, so snd_seq_query_port_subscribers still finds none
   afterwards. */
int snd_seq_subscribe_port(snd_seq_t* handle, snd_seq_port_subscribe_t* sub)
{
    UNUSED(handle);
    UNUSED(sub);
    return 0;
}

int snd_seq_unsubscribe_port(snd_seq_t* handle, snd_seq_port_subscribe_t* sub)
{
    UNUSED(handle);
    UNUSED(sub);
    return 0;
}
