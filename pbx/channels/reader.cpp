/* Reading channels from their descriptors, as the PBX's own wait and read
 * do for a channel in a call or a bridge. */
#include <poll.h>
#include <vector>

#include "channels/channels.h"
#include "channels/reader.h"

static void append(struct host_reader *r, struct ast_frame *list)
{
	while (list) {
		struct ast_frame *next = list->frame_list.next;
		list->frame_list.next = NULL;
		if (r->tail)
			r->tail->frame_list.next = list;
		else
			r->frames = list;
		r->tail = list;
		list = next;
	}
}

void host_reader_init(struct host_reader *r, struct ast_channel *chan)
{
	memset(r, 0, sizeof(*r));
	r->chan = chan;
	for (int i = 0; i < AST_MAX_FDS; i++)
		r->closed[i] = -1;
}

int host_readers_poll(struct host_reader *readers, int count, int timeout_ms)
{
	std::vector<struct pollfd> pfd;
	/* Per poll entry: the reader and the descriptor slot, -1 for the alert. */
	std::vector<std::pair<int, int>> owner;
	for (int c = 0; c < count; c++) {
		struct host_reader *r = &readers[c];
		for (int i = 0; i < AST_MAX_FDS; i++) {
			r->revents[i] = 0;
			int fd = ast_channel_fd(r->chan, i);
			if (fd < 0 || fd == r->closed[i])
				continue;
			r->closed[i] = -1;
			pfd.push_back({ fd, POLLIN | POLLPRI, 0 });
			owner.push_back({ c, i });
		}
		r->alert_revents = 0;
		pfd.push_back({ host_channel_alert_fd(r->chan), POLLIN, 0 });
		owner.push_back({ c, -1 });
	}
	if (poll(pfd.data(), (nfds_t)pfd.size(), timeout_ms) < 0) {
		if (errno == EINTR)
			return 0;
		ast_log(LOG_WARNING, "poll() failed: %s\n", strerror(errno));
		return -1;
	}
	for (size_t i = 0; i < pfd.size(); i++) {
		struct host_reader *r = &readers[owner[i].first];
		int slot = owner[i].second;
		if (slot < 0)
			r->alert_revents = pfd[i].revents;
		else if (pfd[i].revents & POLLNVAL)
			r->closed[slot] = pfd[i].fd;
		else
			r->revents[slot] = pfd[i].revents;
	}
	return 0;
}

/* Frames queued before the read come first, as the PBX serves its queue
 * before the technology; what the read returns or queues follows. */
void host_reader_read(struct host_reader *r)
{
	int any = r->alert_revents != 0;
	for (int i = 0; i < AST_MAX_FDS; i++)
		any |= r->revents[i] != 0;
	if (!any)
		return;
	append(r, host_channel_dequeue(r->chan));
	for (int i = 0; i < AST_MAX_FDS; i++) {
		if (!r->revents[i])
			continue;
		r->revents[i] = 0;
		struct ast_frame *copy;
		if (host_channel_tech_read_frame(r->chan, i, &copy) < 0) {
			if (!host_channel_softhangup_requested(r->chan))
				host_channel_softhangup(r->chan);
			break;
		}
		append(r, copy);
	}
	r->alert_revents = 0;
	append(r, host_channel_dequeue(r->chan));
}

int host_readers_wait(struct host_reader *readers, int count, int timeout_ms)
{
	if (host_readers_poll(readers, count, timeout_ms))
		return -1;
	for (int c = 0; c < count; c++)
		host_reader_read(&readers[c]);
	return 0;
}

struct ast_frame *host_reader_take(struct host_reader *r)
{
	struct ast_frame *list = r->frames;
	r->frames = r->tail = NULL;
	return list;
}

void host_reader_clear(struct host_reader *r)
{
	struct ast_frame *f = host_reader_take(r);
	while (f) {
		struct ast_frame *next = f->frame_list.next;
		ast_frfree(f);
		f = next;
	}
}
