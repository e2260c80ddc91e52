// Reads and writes a URL the way Web NFC code does; only the reader's creation differs:
//   Web NFC:     const reader = new NDEFReader();
//   vyk-server:  const reader = new Vyk.NDEFReader(Vyk.createClient(address));
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  let reader = null;
  let scanning = null;
  let writing = null;

  // One reader per service address.
  function currentReader() {
    const address = $('service-url').value.trim();
    if (reader === null || reader.address !== address) {
      // A reader for another address: the old one's scan and write end.
      $('stop').click();
      writing?.abort();
      reader = new Vyk.NDEFReader(Vyk.createClient(address));
      reader.address = address;
      reader.onreading = ({ serialNumber, message }) => show(serialNumber, message.records);
      reader.onreadingerror = (event) => show('', [], event.error);
    }
    return reader;
  }

  // A record as one line: its type and, for the kinds people read, its text.
  function describe(record) {
    const size = record.data === null ? '' : `, ${record.data.byteLength} bytes`;
    const text = () => new TextDecoder(record.encoding ?? 'utf-8').decode(record.data);
    switch (record.recordType) {
      case 'url':
      case 'absolute-url':
        return `${record.recordType} ${text()}`;
      case 'text':
        return `text (${record.lang}) ${text()}`;
      case 'mime':
        return `mime ${record.mediaType}${size}`;
      default:
        return `${record.recordType}${size}`;
    }
  }

  function show(serialNumber, records, error) {
    $('no-readings').hidden = true;
    const item = document.createElement('li');
    item.className = 'entry';
    const head = document.createElement('div');
    head.className = 'entry-command mono';
    head.textContent = error
      ? `${error.name}: ${error.message}`
      : `${serialNumber} · ${records.length} record(s)`;
    item.append(head);
    for (const record of records) {
      const line = document.createElement('div');
      line.className = 'entry-data mono';
      line.textContent = describe(record);
      item.append(line);
    }
    $('readings').prepend(item);
  }

  $('scan').addEventListener('click', async () => {
    const ndef = currentReader();
    scanning = new AbortController();
    $('scan').disabled = true;
    $('stop').disabled = false;
    try {
      await ndef.scan({ signal: scanning.signal });
    } catch (error) {
      if (error.name !== 'AbortError') show('', [], error);
      $('stop').click();
    }
  });

  $('stop').addEventListener('click', () => {
    scanning?.abort();
    $('scan').disabled = false;
    $('stop').disabled = true;
  });

  $('write').addEventListener('click', async () => {
    const ndef = currentReader();
    writing = new AbortController();
    $('write').disabled = true;
    $('cancel').disabled = false;
    $('write-state').textContent = 'Hold a tag to the reader…';
    try {
      await ndef.write(
        { records: [{ recordType: 'url', data: $('url').value.trim() }] },
        { signal: writing.signal },
      );
      $('write-state').textContent = 'Written.';
    } catch (error) {
      $('write-state').textContent = `${error.name}: ${error.message}`;
    } finally {
      $('write').disabled = false;
      $('cancel').disabled = true;
    }
  });

  $('cancel').addEventListener('click', () => writing?.abort());
})();
